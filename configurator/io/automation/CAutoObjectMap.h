// A process-wide map from the IDispatch pointer an automation object handed
// out to the object, so that a pointer passed back is recognised as ours and
// a foreign one is refused. Objects enter at construction and leave at
// destruction; any thread, one mutex per map.
#pragma once

#include <map>
#include <mutex>

#include "platform/com/oleaut/OleAuto.h"

namespace configio {

template <class T> class CAutoObjectMap {
public:
    static void Add(IDispatch* key, T* object)
    {
        std::scoped_lock lock(Mutex());
        Map()[key] = object;
    }
    static void Remove(IDispatch* key)
    {
        std::scoped_lock lock(Mutex());
        Map().erase(key);
    }
    // The object of the pointer; null for a pointer that is not ours.
    static T* Find(IDispatch* key)
    {
        if (key == nullptr) return nullptr;
        std::scoped_lock lock(Mutex());
        auto it = Map().find(key);
        return it == Map().end() ? nullptr : it->second;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<IDispatch*, T*>& Map()
    {
        static std::map<IDispatch*, T*> map;
        return map;
    }
};

} // namespace configio
