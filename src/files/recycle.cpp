// Moving an item to the recycle bin, never deleting it for good.
#include "files/item_ops.h"

#include <shellapi.h>

#include <cstdio>

#include "files/paths.h"
#include "win32/win32.h"

namespace tidora::files::detail
{
namespace
{
constexpr std::string_view FAILURE = "移入回收站失败: ";
constexpr std::string_view BIN_REFUSES =
    "回收站无法接收此项目（网络位置、没有回收站的驱动器或超出回收站容量），项目未删除";
constexpr std::string_view SHELL_MISREADS = "名称以点或空格结尾或为设备名，回收站会找到另一项目，项目未删除";

// The recycle facility's codes that predate the system's error codes and mean
// something else there; every other code is a system error code.
std::string recycle_error_text(int code)
{
    struct Known
    {
        int code;
        const char* text;
    };
    static constexpr Known KNOWN[] = {
        {0x71, "The source and the destination are the same file."},
        {0x72, "Several sources were given for one destination."},
        {0x73, "A rename was asked for into another folder."},
        {0x74, "The source is a root folder, which cannot be moved."},
        {0x75, "The operation was cancelled."},
        {0x76, "The destination lies inside the source."},
        {0x78, "Access to the source was denied."},
        {0x79, "The source or destination path is too deep."},
        {0x7A, "Several destinations were given."},
        {0x7C, "The source or destination path is not valid."},
        {0x7D, "The source and destination are in the same folder."},
        {0x7E, "The destination is an existing file."},
        {0x80, "The destination is an existing folder."},
        {0x81, "The file name is too long."},
        {0x82, "The destination is a read-only CD-ROM."},
        {0x83, "The destination is a read-only DVD."},
        {0x84, "The destination is a writable CD that is not formatted."},
        {0x85, "The file is too large for the destination."},
        {0x86, "The source is a read-only CD-ROM."},
        {0x87, "The source is a read-only DVD."},
        {0x88, "The source is a writable CD that is not formatted."},
        {0xB7, "The path is too long."},
        {0x402, "An unknown error occurred, most likely an invalid path."},
        {0x10000, "An error occurred at the destination."},
        {0x10074, "The destination is a root folder, which cannot be renamed."},
    };
    for (const Known& known : KNOWN)
        if (known.code == code)
        {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
            return text::format("{} (code {})", {known.text, hex});
        }
    return win32::os_error_text(static_cast<DWORD>(code));
}
// Told by the shell about each item before and after it deletes it. It is
// given an item with TSF_DELETE_RECYCLE_IF_POSSIBLE only when that item will
// go to the recycle bin; any other would be deleted for good (even with
// FOF_NOCONFIRMATION, which answers the shell's own question), so the sink
// refuses it, which cancels the operation before anything is touched.
class RecycleSink final : public IFileOperationProgressSink
{
  public:
    bool refused = false;
    HRESULT deleted = S_OK; // the shell's result for the item

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override
    {
        if (out == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(IFileOperationProgressSink))
        {
            *out = static_cast<IFileOperationProgressSink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the caller's stack and outlasts the operation that holds it.
    ULONG STDMETHODCALLTYPE AddRef() noexcept override
    {
        return ++refs_;
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override
    {
        return --refs_;
    }
    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) noexcept override
    {
        if ((flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) != 0)
            return S_OK;
        refused = true;
        return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT result, IShellItem*) noexcept override
    {
        deleted = result;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StartOperations() noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                          IShellItem*) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetTimer() noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PauseTimer() noexcept override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResumeTimer() noexcept override
    {
        return S_OK;
    }

  private:
    ULONG refs_ = 1;
};

Status fail_with(std::string_view reason)
{
    return fail(std::string(FAILURE) + std::string(reason));
}

// The older shell call, only where the system has no file operation object
// (Wine; every supported Windows has one). It cannot be told to refuse what
// the bin would not take.
Status recycle_by_file_operation_w(const std::wstring& plain)
{
    std::wstring from = plain;
    from.push_back(L'\0'); // the list ends with a second NUL
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NO_UI;
    const int code = SHFileOperationW(&operation);
    if (code != 0)
        return fail_with(recycle_error_text(code));
    if (operation.fAnyOperationsAborted)
        return fail_with(win32::os_error_text(ERROR_CANCELLED));
    return success();
}
} // namespace

HRESULT make_file_operation(IFileOperation** out)
{
    return CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(out));
}

DWORD recycle_flags() noexcept
{
    return FOF_ALLOWUNDO | FOF_NO_UI | FOFX_RECYCLEONDELETE;
}

Status recycle(const std::wstring& path, const FileOperationMaker& make)
{
    const std::wstring system = system_form(path);
    if (!plain_form_is_exact(system))
        return fail_with(SHELL_MISREADS);
    const std::wstring plain = plain_path(system);
    // Declared first, so it ends last: everything COM is released before.
    const win32::ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    RecycleSink sink; // outlives the operation, which holds it
    win32::ComPtr<IFileOperation> operation;
    HRESULT hr = make(operation.put());
    if (SUCCEEDED(hr) && !operation)
        hr = E_NOINTERFACE;
    if (SUCCEEDED(hr))
        hr = operation->SetOperationFlags(recycle_flags());
    if (hr == E_NOTIMPL || hr == REGDB_E_CLASSNOTREG)
        return recycle_by_file_operation_w(plain);
    if (FAILED(hr))
        return fail_with(win32::hresult_text(hr));
    win32::ComPtr<IShellItem> item;
    hr = SHCreateItemFromParsingName(plain.c_str(), nullptr, IID_PPV_ARGS(item.put()));
    if (SUCCEEDED(hr))
        hr = operation->DeleteItem(item.get(), &sink);
    if (SUCCEEDED(hr))
        hr = operation->PerformOperations();
    if (sink.refused)
        return fail_with(BIN_REFUSES);
    if (FAILED(hr))
        return fail_with(win32::hresult_text(hr));
    BOOL aborted = FALSE;
    if (SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && aborted)
        return fail_with(win32::os_error_text(ERROR_CANCELLED));
    if (FAILED(sink.deleted))
        return fail_with(win32::hresult_text(sink.deleted));
    return success();
}
} // namespace tidora::files::detail
