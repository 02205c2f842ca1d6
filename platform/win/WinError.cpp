#include "platform/win/WinError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/win/ComErrors.h"
#include "platform/win/WinMemory.h"
#include "platform/win/WinString.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// Texts by code. Win32 codes and HRESULTs share the table: their ranges do
// not meet (an HRESULT of FACILITY_WIN32 is looked up by its Win32 code).
const std::unordered_map<DWORD, const char*>& MessageTable()
{
    static const std::unordered_map<DWORD, const char*> table = {
        // Win32 error codes
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "The function is not valid."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file: too many files are open."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is not valid."},
        {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to process this command."},
        {ERROR_BAD_FORMAT, "The file does not have the expected format."},
        {ERROR_INVALID_DATA, "The data is not valid."},
        {ERROR_OUTOFMEMORY, "There is not enough memory to complete this operation."},
        {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to another device."},
        {ERROR_NOT_READY, "The device is not ready."},
        {ERROR_WRITE_FAULT, "The system cannot write to the device."},
        {ERROR_READ_FAULT, "The system cannot read from the device."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not working."},
        {ERROR_SHARING_VIOLATION, "The file is in use by another process."},
        {ERROR_HANDLE_EOF, "The end of the file has been reached."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_FILE_EXISTS, "The file already exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is not valid."},
        {ERROR_TOO_MANY_SEMAPHORES, "No more semaphores can be created."},
        {ERROR_BROKEN_PIPE, "The pipe has been closed."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to the call is too small."},
        {ERROR_INVALID_NAME, "The file name, folder name or volume label syntax is not valid."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        {ERROR_DIR_NOT_EMPTY, "The folder is not empty."},
        {ERROR_NOT_LOCKED, "The memory block is not locked."},
        {ERROR_BAD_PATHNAME, "The path is not valid."},
        {ERROR_BUSY, "The resource is in use."},
        {ERROR_ALREADY_EXISTS, "The file cannot be created because it already exists."},
        {ERROR_ENVVAR_NOT_FOUND, "The environment variable was not found."},
        {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is too long."},
        {ERROR_MORE_DATA, "More data is available."},
        {WAIT_TIMEOUT, "The wait operation timed out."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_DIRECTORY, "The folder name is not valid."},
        {ERROR_NOT_OWNER, "The caller does not own the mutex it tried to release."},
        {ERROR_TOO_MANY_POSTS, "The semaphore cannot be released past its maximum count."},
        {ERROR_MR_MID_NOT_FOUND, "No message text exists for this message number."},
        {ERROR_INVALID_ADDRESS, "The address is not valid."},
        {ERROR_ABANDONED_WAIT_0, "The wait ended because a mutex was abandoned."},
        {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted."},
        {ERROR_IO_PENDING, "An overlapped I/O operation is in progress."},
        {ERROR_NOACCESS, "The memory location could not be accessed."},
        {ERROR_INVALID_FLAGS, "The flags are not valid."},
        {ERROR_BADDB, "The configuration registry database is corrupt."},
        {ERROR_CANTOPEN, "The registry key could not be opened."},
        {ERROR_CANTREAD, "The registry key could not be read."},
        {ERROR_CANTWRITE, "The registry key could not be written."},
        {ERROR_REGISTRY_CORRUPT, "The registry database is corrupt."},
        {ERROR_KEY_DELETED, "The registry key has been deleted and can no longer be used."},
        {ERROR_KEY_HAS_CHILDREN, "The registry key has subkeys."},
        {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not answer the start or control request in time."},
        {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
        {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_INVALID_SERVICE_ACCOUNT, "The account name is not valid or does not exist."},
        {ERROR_SERVICE_DISABLED, "The service cannot be started because it is disabled."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service is not installed."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot take control requests at this time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller."},
        {ERROR_EXCEPTION_IN_SERVICE, "An exception occurred in the service while it handled a control request."},
        {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned an error code of its own."},
        {ERROR_PROCESS_ABORTED, "The process ended unexpectedly."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The service already exists."},
        {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target code page."},
        {ERROR_INVALID_WINDOW_HANDLE, "The window handle is not valid."},
        {ERROR_INVALID_THREAD_ID, "The thread identifier is not valid."},
        {ERROR_TIMEOUT, "The operation returned because its time-out expired."},
        {RPC_S_SERVER_UNAVAILABLE, "The remote server is unavailable."},
        {RPC_S_CALL_FAILED, "The remote procedure call failed."},
        {ERROR_INVALID_STATE, "The object is not in the state that this operation needs."},

        // HRESULTs of no Win32 code
        {DWORD(E_UNEXPECTED), "An unexpected failure occurred."},
        {DWORD(E_NOTIMPL), "The operation is not implemented."},
        {DWORD(E_NOINTERFACE), "The interface is not supported."},
        {DWORD(E_POINTER), "A pointer argument is not valid."},
        {DWORD(E_ABORT), "The operation was aborted."},
        {DWORD(E_FAIL), "The operation failed for an unspecified reason."},
        {DWORD(E_PENDING), "The data needed to complete this operation is not yet available."},
        {DWORD(E_BOUNDS), "The operation tried to reach data outside the valid range."},

        // Class registration and activation
        {DWORD(CLASS_E_NOAGGREGATION), "The class does not support aggregation."},
        {DWORD(CLASS_E_CLASSNOTAVAILABLE), "The class factory cannot supply the requested class."},
        {DWORD(CLASS_E_NOTLICENSED), "The class is not licensed for use."},
        {DWORD(REGDB_E_READREGDB), "The registry could not be read."},
        {DWORD(REGDB_E_WRITEREGDB), "The registry could not be written."},
        {DWORD(REGDB_E_KEYMISSING), "A required registry key is missing."},
        {DWORD(REGDB_E_INVALIDVALUE), "A registry value is not valid."},
        {DWORD(REGDB_E_CLASSNOTREG), "The class is not registered."},
        {DWORD(REGDB_E_IIDNOTREG), "The interface is not registered."},
        {DWORD(CO_E_NOTINITIALIZED), "The COM library has not been initialised on this thread."},
        {DWORD(CO_E_ALREADYINITIALIZED), "The COM library is already initialised."},
        {DWORD(CO_E_CANTDETERMINECLASS), "The class of the object cannot be determined."},
        {DWORD(CO_E_CLASSSTRING), "The class string is not valid."},
        {DWORD(CO_E_IIDSTRING), "The interface string is not valid."},
        {DWORD(CO_E_APPNOTFOUND), "The application was not found."},
        {DWORD(CO_E_DLLNOTFOUND), "The library of the class was not found."},
        {DWORD(CO_E_ERRORINDLL), "The library of the class is damaged."},
        {DWORD(CO_E_WRONGOSFORAPP), "The application cannot run on this operating system."},
        {DWORD(CO_E_OBJNOTREG), "The object is not registered."},
        {DWORD(CO_E_OBJISREG), "The object is already registered."},
        {DWORD(CO_E_OBJNOTCONNECTED), "The object is not connected to its server."},
        {DWORD(CO_E_APPDIDNTREG), "The server was started but did not register its class objects."},
        {DWORD(CO_E_RELEASED), "The object has been released."},
        {DWORD(CO_E_SERVER_EXEC_FAILURE), "The server program could not be started."},
        {DWORD(CO_E_SERVER_STOPPING), "The server is stopping and takes no new requests."},
        {DWORD(CO_E_NOTCONSTRUCTED), "The object has not been constructed."},
        {DWORD(RPC_E_CALL_REJECTED), "The called object rejected the call."},
        {DWORD(RPC_E_INVALID_DATA), "The data of the call is not valid."},
        {DWORD(RPC_E_SERVERFAULT), "The server failed while it handled the call."},
        {DWORD(RPC_E_CHANGED_MODE), "The threading model of this thread cannot be changed once set."},
        {DWORD(RPC_E_DISCONNECTED), "The object has disconnected from its clients."},
        {DWORD(RPC_E_CANTCALLOUT_ININPUTSYNCCALL),
         "No outgoing call can be made while an input-synchronous call is handled."},
        {DWORD(RPC_E_WRONG_THREAD), "The interface was called from a thread it does not belong to."},
        {DWORD(RPC_E_INVALID_HEADER), "The header of the call is not valid."},
        {DWORD(RPC_E_ACCESS_DENIED), "Access to the remote object is denied."},
        {DWORD(RPC_E_TIMEOUT), "The call did not complete in the time allowed."},
        {DWORD(RPC_E_UNEXPECTED), "An unexpected failure occurred in the call layer."},
        {DWORD(MK_E_UNAVAILABLE), "The operation is not available."},
        {DWORD(MK_E_SYNTAX), "The name has a syntax error."},

        // Connection points (the codes are shared with self-registration)
        {DWORD(CONNECT_E_NOCONNECTION), "The connection does not exist."},
        {DWORD(CONNECT_E_ADVISELIMIT), "The connection point has reached its limit of connections."},
        {DWORD(CONNECT_E_CANNOTCONNECT), "The sink does not support the interface this connection point needs."},
        {DWORD(CONNECT_E_OVERRIDDEN), "This connection point is overridden; connect through the derived interface."},

        // OLE and data transfer
        {DWORD(OLE_E_OLEVERB), "The verb is not valid."},
        {DWORD(OLE_E_ADVF), "The advise flags are not valid."},
        {DWORD(OLE_E_ENUM_NOMORE), "There are no more items to enumerate."},
        {DWORD(OLE_E_ADVISENOTSUPPORTED), "The object does not support advise notifications."},
        {DWORD(OLE_E_NOCONNECTION), "No connection exists for this identifier."},
        {DWORD(OLE_E_NOTRUNNING), "The object is not running."},
        {DWORD(OLE_E_NOCACHE), "There is no cache to work on."},
        {DWORD(OLE_E_BLANK), "The object is blank."},
        {DWORD(OLE_E_NOSTORAGE), "The object has no storage."},
        {DWORD(DV_E_FORMATETC), "The data format is not valid."},
        {DWORD(DV_E_DVTARGETDEVICE), "The target device is not valid."},
        {DWORD(DV_E_STGMEDIUM), "The storage medium is not valid."},
        {DWORD(DV_E_STATDATA), "The advise data is not valid."},
        {DWORD(DV_E_LINDEX), "The index of the data is not valid."},
        {DWORD(DV_E_TYMED), "The medium type is not valid."},
        {DWORD(DV_E_CLIPFORMAT), "The clipboard format is not valid."},
        {DWORD(DV_E_DVASPECT), "The aspect is not valid."},
        {DWORD(CLIPBRD_E_CANT_OPEN), "The clipboard cannot be opened."},

        // Automation
        {DWORD(DISP_E_UNKNOWNINTERFACE), "The interface is unknown."},
        {DWORD(DISP_E_MEMBERNOTFOUND), "The member was not found."},
        {DWORD(DISP_E_PARAMNOTFOUND), "A parameter was not found."},
        {DWORD(DISP_E_TYPEMISMATCH), "The types do not match."},
        {DWORD(DISP_E_UNKNOWNNAME), "The name is unknown."},
        {DWORD(DISP_E_NONAMEDARGS), "Named arguments are not supported."},
        {DWORD(DISP_E_BADVARTYPE), "The variant type is not valid."},
        {DWORD(DISP_E_EXCEPTION), "An exception occurred."},
        {DWORD(DISP_E_OVERFLOW), "The value is out of the range of the target type."},
        {DWORD(DISP_E_BADINDEX), "The index is out of range."},
        {DWORD(DISP_E_UNKNOWNLCID), "The locale identifier is unknown."},
        {DWORD(DISP_E_ARRAYISLOCKED), "The array is locked."},
        {DWORD(DISP_E_BADPARAMCOUNT), "The number of parameters is wrong."},
        {DWORD(DISP_E_PARAMNOTOPTIONAL), "A required parameter is missing."},
        {DWORD(DISP_E_BADCALLEE), "The called object is not valid."},
        {DWORD(DISP_E_NOTACOLLECTION), "The object does not support enumeration."},
        {DWORD(DISP_E_DIVBYZERO), "Division by zero."},
        {DWORD(TYPE_E_ELEMENTNOTFOUND), "The element was not found."},
        {DWORD(TYPE_E_LIBNOTREGISTERED), "The type library is not registered."},
        {DWORD(TYPE_E_CANTLOADLIBRARY), "The type library cannot be loaded."},
        {DWORD(TYPE_E_TYPEMISMATCH), "The type does not match."},

        // Structured storage and streams
        {DWORD(STG_E_INVALIDFUNCTION), "The storage function is not valid."},
        {DWORD(STG_E_FILENOTFOUND), "The file could not be found."},
        {DWORD(STG_E_PATHNOTFOUND), "The path could not be found."},
        {DWORD(STG_E_TOOMANYOPENFILES), "Too many files are open."},
        {DWORD(STG_E_ACCESSDENIED), "Access to the storage is denied."},
        {DWORD(STG_E_INVALIDHANDLE), "The storage handle is not valid."},
        {DWORD(STG_E_INSUFFICIENTMEMORY), "There is not enough memory for this storage operation."},
        {DWORD(STG_E_INVALIDPOINTER), "The pointer is not valid."},
        {DWORD(STG_E_NOMOREFILES), "There are no more entries to return."},
        {DWORD(STG_E_WRITEFAULT), "An error occurred while writing to the storage."},
        {DWORD(STG_E_READFAULT), "An error occurred while reading from the storage."},
        {DWORD(STG_E_SHAREVIOLATION), "The storage is in use by another process."},
        {DWORD(STG_E_LOCKVIOLATION), "A lock conflict occurred on the storage."},
        {DWORD(STG_E_FILEALREADYEXISTS), "The file already exists."},
        {DWORD(STG_E_INVALIDPARAMETER), "A parameter is not valid."},
        {DWORD(STG_E_MEDIUMFULL), "There is not enough space on the storage medium."},
        {DWORD(STG_E_INVALIDHEADER), "The storage header is not valid."},
        {DWORD(STG_E_INVALIDNAME), "The name is not valid."},
        {DWORD(STG_E_UNKNOWN), "An unexpected storage error occurred."},
        {DWORD(STG_E_UNIMPLEMENTEDFUNCTION), "The storage function is not implemented."},
        {DWORD(STG_E_INVALIDFLAG), "A flag is not valid."},
        {DWORD(STG_E_REVERTED), "The object has been reverted and can no longer be used."},
    };
    return table;
}

// Checks the flags both forms share; false with the last error set.
bool CheckFormatArgs(DWORD dwFlags, const void* lpBuffer)
{
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & FORMAT_MESSAGE_FROM_STRING) || lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Copies text into the caller's buffer or a LocalAlloc block.
template <class C> DWORD StoreText(const std::basic_string<C>& text, DWORD dwFlags, C* lpBuffer, DWORD nSize)
{
    const size_t needed = text.size() + 1;
    C* out = lpBuffer;
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        out = static_cast<C*>(LocalAlloc(LMEM_FIXED, std::max<size_t>(needed, nSize) * sizeof(C)));
        if (out == nullptr) return 0; // LocalAlloc set the error
        *reinterpret_cast<C**>(lpBuffer) = out;
    } else if (needed > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

} // namespace

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

namespace win {

const char* FindSystemMessage(DWORD code)
{
    const auto& table = MessageTable();
    auto it = table.find(code);
    if (it == table.end() && HRESULT_FACILITY(code) == FACILITY_WIN32 && (code & 0x80000000u))
        it = table.find(HRESULT_CODE(code));
    return it != table.end() ? it->second : nullptr;
}

std::string SystemMessageText(DWORD code)
{
    if (const char* text = FindSystemMessage(code)) return text;
    char text[48];
    if (code & 0x80000000u)
        std::snprintf(text, sizeof text, "Unknown error 0x%08X.", unsigned(code));
    else
        std::snprintf(text, sizeof text, "Unknown error %u.", unsigned(code));
    return text;
}

DWORD Win32ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTSUP:
    case ENOSYS: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    default: return ERROR_GEN_FAILURE;
    }
}

} // namespace win

namespace {

// The table's text, or null with ERROR_MR_MID_NOT_FOUND as the system fails
// for a code it has no message for.
const char* FindMessageOrFail(DWORD code)
{
    const char* text = win::FindSystemMessage(code);
    if (text == nullptr) SetLastError(ERROR_MR_MID_NOT_FOUND);
    return text;
}

} // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize, va_list*)
{
    if (!CheckFormatArgs(dwFlags, lpBuffer)) return 0;
    const char* text = FindMessageOrFail(dwMessageId);
    if (text == nullptr) return 0;
    return StoreText(win::Utf8ToUtf16(text), dwFlags, lpBuffer, nSize);
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*)
{
    if (!CheckFormatArgs(dwFlags, lpBuffer)) return 0;
    const char* text = FindMessageOrFail(dwMessageId);
    if (text == nullptr) return 0;
    return StoreText(std::string(text), dwFlags, lpBuffer, nSize);
}
