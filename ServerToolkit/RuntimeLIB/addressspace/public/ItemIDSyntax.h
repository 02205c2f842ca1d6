// How a node class declares that item-ID resolution may read it straight
// from the tree (COPCMemoryNode::GetItemIDSyntax). A class declares for
// itself alone: the answer holds only for objects made of exactly that
// class, so an object of a derived class that does not declare again is
// resolved through its operations. The declaration fails to compile once
// the class overrides an operation that resolution would then skip.
#pragma once

#include <type_traits>
#include <typeinfo>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCLeafBase.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"

namespace itemid {

// True when the object is an object of class T itself (T made into a COM
// object), not of a class derived from T.
template <class T, class Object> bool IsObjectOf(const Object& object)
{
    const std::type_info& type = typeid(object);
    return type == typeid(CComObject<T>) || type == typeid(CComObjectNoLock<T>) || type == typeid(T);
}

// True when T declares none of the operations that give a branch's item-ID
// syntax, its child look-ups and its path later than Reference does.
template <class T, class Reference>
constexpr bool kKeepsBranchOperations = std::is_same_v<decltype(&T::GetSeparator), decltype(&Reference::GetSeparator)>&&
    std::is_same_v<decltype(&T::GetBranchSeparator), decltype(&Reference::GetBranchSeparator)>&&
        std::is_same_v<decltype(&T::GetLeafSeparator), decltype(&Reference::GetLeafSeparator)>&&
            std::is_same_v<decltype(&T::GetBranchPrefix), decltype(&Reference::GetBranchPrefix)>&&
                std::is_same_v<decltype(&T::GetBranchSuffix), decltype(&Reference::GetBranchSuffix)>&&
                    std::is_same_v<decltype(&T::GetLeafPrefix), decltype(&Reference::GetLeafPrefix)>&&
                        std::is_same_v<decltype(&T::GetLeafSuffix), decltype(&Reference::GetLeafSuffix)>&&
                            std::is_same_v<decltype(&T::FindBranch), decltype(&Reference::FindBranch)>&&
                                std::is_same_v<decltype(&T::FindLeaf), decltype(&Reference::FindLeaf)>&& std::is_same_v<
                                    decltype(&T::FindBranchEntry), decltype(&Reference::FindBranchEntry)>&&
                                    std::is_same_v<decltype(&T::FindLeafEntry), decltype(&Reference::FindLeafEntry)>&&
                                        std::is_same_v<decltype(&T::GetPath), decltype(&Reference::GetPath)>;

// The declaration of a branch class with the memory tree's syntax.
template <class T> COPCMemoryNode::ItemIDSyntax PlainBranchSyntax(const T& object)
{
    static_assert(std::is_base_of_v<COPCMemoryBranch, T> && kKeepsBranchOperations<T, COPCMemoryBranch>,
                  "a branch class that changes its item-ID syntax, look-ups or path must not declare plain syntax");
    return IsObjectOf<T>(object) ? COPCMemoryNode::ItemIDSyntax::kPlainBranch
                                 : COPCMemoryNode::ItemIDSyntax::kOperations;
}

// The declaration of a leaf class whose path is its parent's path, the
// separator and its name.
template <class T> COPCMemoryNode::ItemIDSyntax PlainLeafSyntax(const T& object)
{
    static_assert(std::is_base_of_v<COPCLeafBase, T> &&
                      std::is_same_v<decltype(&T::GetPath), decltype(&COPCLeafBase::GetPath)>,
                  "a leaf class that changes its path must not declare plain syntax");
    return IsObjectOf<T>(object) ? COPCMemoryNode::ItemIDSyntax::kPlainLeaf : COPCMemoryNode::ItemIDSyntax::kOperations;
}

} // namespace itemid
