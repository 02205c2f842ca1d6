// CServiceHandle: the one owner of a handle of the service control manager
// (the manager itself or a service), closed when its owner goes away. It
// converts to SC_HANDLE for the calls that take one; a null handle (a failed
// open) is held as well and closes nothing. Not shared between threads.
#pragma once

#include <utility>

#include "platform/service/WinSvc.h"

class CServiceHandle {
public:
    CServiceHandle() = default;
    explicit CServiceHandle(SC_HANDLE handle) noexcept : m_handle(handle) {}
    ~CServiceHandle() { Close(); }
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;
    CServiceHandle(CServiceHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    CServiceHandle& operator=(CServiceHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    operator SC_HANDLE() const noexcept { return m_handle; }

    void Close() noexcept
    {
        if (m_handle != nullptr) CloseServiceHandle(std::exchange(m_handle, nullptr));
    }

private:
    SC_HANDLE m_handle = nullptr;
};
