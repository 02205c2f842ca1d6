// Small helpers of the runtime's tests (their state directory is a
// test::CTestStateDir): a gate that callbacks wait at, a journal of what
// callbacks did, and a reference-counted object to watch keep-alive
// references with.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/oleaut/Unknwn.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/WaitUntil.h"

namespace test {

// Closed until the test opens it; callbacks wait at Pass.
class Gate {
public:
    void Open()
    {
        {
            std::scoped_lock lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, kPatience, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What callbacks did, in order.
class Journal {
public:
    void Add(std::string entry)
    {
        {
            std::scoped_lock lock(m_lock);
            m_entries.push_back(std::move(entry));
        }
        m_changed.notify_all();
    }
    // True once n entries are there (false when that takes unreasonably long).
    bool WaitFor(size_t n)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kPatience, [&] { return m_entries.size() >= n; });
    }
    bool WaitFor(const std::string& entry)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kPatience, [&] { return IndexOfLocked(entry) >= 0; });
    }
    std::vector<std::string> Entries()
    {
        std::scoped_lock lock(m_lock);
        return m_entries;
    }
    int IndexOf(const std::string& entry)
    {
        std::scoped_lock lock(m_lock);
        return IndexOfLocked(entry);
    }

private:
    int IndexOfLocked(const std::string& entry) const
    {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i] == entry) return static_cast<int>(i);
        return -1;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

// An IUnknown whose reference count a test can wait on. Starts with the
// test's one reference.
class CountedObject : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = riid == IID_IUnknown ? this : nullptr;
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // Notified under the lock: the waiter may destroy this object as soon
        // as it sees the count.
        std::scoped_lock lock(m_lock);
        const ULONG refs = --m_refs;
        m_changed.notify_all();
        return refs;
    }
    ULONG Refs() const { return m_refs; }
    bool WaitForRefs(ULONG refs)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kPatience, [&] { return m_refs == refs; });
    }

private:
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::condition_variable m_changed;
};

} // namespace test
