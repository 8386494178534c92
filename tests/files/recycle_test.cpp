#include "files/item_ops.h"

#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>

#include <utility>

#include "drop_fixture.h"
#include "win32/win32.h"

namespace
{
using namespace tidora;
using namespace tidora::files;
using namespace files_test;

// The shell's file operation object as far as recycling one item goes, as
// strict as the real one about the order of calls. It offers the item to the
// sink the way the shell does: with TSF_DELETE_RECYCLE_IF_POSSIBLE where the
// bin takes it, without it where the shell would delete the item for good,
// which it then does unless the sink refuses.
class StandInOperation final : public IFileOperation
{
  public:
    explicit StandInOperation(bool bin_takes_it, fs::path bin) : bin_takes_it_(bin_takes_it), bin_(std::move(bin))
    {
    }

    DWORD flags = 0;
    int flag_calls = 0;
    std::wstring item_path; // the item's file-system path, as the shell reads it
    int performed = 0;
    bool destroyed = false; // deleted for good

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override
    {
        if (iid == IID_IUnknown || iid == __uuidof(IFileOperation))
        {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override
    {
        return ++refs_;
    }
    // The last release lets go of what the operation holds, as the shell's
    // object does when it goes.
    ULONG STDMETHODCALLTYPE Release() noexcept override
    {
        if (--refs_ == 0)
        {
            if (sink_)
                std::exchange(sink_, nullptr)->Release();
            if (item_)
                std::exchange(item_, nullptr)->Release();
        }
        return refs_;
    }
    ULONG references() const
    {
        return refs_;
    }

    HRESULT STDMETHODCALLTYPE SetOperationFlags(DWORD value) noexcept override
    {
        flags = value;
        ++flag_calls;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteItem(IShellItem* item, IFileOperationProgressSink* sink) noexcept override
    {
        if (item == nullptr || !item_path.empty())
            return E_INVALIDARG;
        wchar_t* name = nullptr;
        if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)))
            return E_INVALIDARG;
        item_path = name;
        CoTaskMemFree(name);
        item_ = item;
        item_->AddRef();
        sink_ = sink;
        if (sink_)
            sink_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PerformOperations() noexcept override
    {
        if (flag_calls == 0 || item_ == nullptr || sink_ == nullptr || performed++ > 0)
            return E_UNEXPECTED;
        const DWORD offered = bin_takes_it_ ? TSF_DELETE_RECYCLE_IF_POSSIBLE : TSF_NORMAL;
        if (FAILED(sink_->PreDeleteItem(offered, item_)))
        {
            aborted_ = TRUE;
            return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        }
        bool done;
        if (bin_takes_it_)
            done = MoveFileExW(item_path.c_str(), (bin_ / fs::path(item_path).filename()).c_str(), 0);
        else
            done = destroyed = DeleteFileW(item_path.c_str()) != FALSE;
        sink_->PostDeleteItem(offered, item_, done ? S_OK : E_FAIL, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAnyOperationsAborted(WINBOOL* aborted) noexcept override
    {
        *aborted = aborted_;
        return S_OK;
    }

    // Nothing else is asked for by a recycle.
    HRESULT STDMETHODCALLTYPE Advise(IFileOperationProgressSink*, DWORD*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE SetProgressMessage(LPCWSTR) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE SetProgressDialog(IOperationsProgressDialog*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE SetProperties(IPropertyChangeArray*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE ApplyPropertiesToItem(IShellItem*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE ApplyPropertiesToItems(IUnknown*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE RenameItem(IShellItem*, LPCWSTR, IFileOperationProgressSink*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE RenameItems(IUnknown*, LPCWSTR) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE MoveItem(IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE MoveItems(IUnknown*, IShellItem*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE CopyItem(IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE CopyItems(IUnknown*, IShellItem*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteItems(IUnknown*) noexcept override
    {
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE NewItem(IShellItem*, DWORD, LPCWSTR, LPCWSTR,
                                      IFileOperationProgressSink*) noexcept override
    {
        return E_UNEXPECTED;
    }

  private:
    bool bin_takes_it_;
    fs::path bin_;
    ULONG refs_ = 0;
    IShellItem* item_ = nullptr;
    IFileOperationProgressSink* sink_ = nullptr;
    WINBOOL aborted_ = FALSE;
};

detail::FileOperationMaker maker(StandInOperation& operation)
{
    return [&operation](IFileOperation** out) {
        operation.AddRef();
        *out = &operation;
        return S_OK;
    };
}

TEST(Recycle, OneItemWithoutUiToTheBin)
{
    const Scratch folder = Scratch::on_c();
    const fs::path item = folder.file(L"a b.txt", "keep");
    const fs::path bin = folder.folder(L"bin");
    StandInOperation operation(true, bin);
    const Status result = detail::recycle(item.wstring(), maker(operation));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(operation.flags, DWORD{FOF_ALLOWUNDO | FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI |
                                     FOF_NOCONFIRMMKDIR | FOFX_RECYCLEONDELETE});
    EXPECT_EQ(operation.flag_calls, 1);
    EXPECT_EQ(operation.item_path, item.wstring());
    EXPECT_EQ(operation.performed, 1);
    EXPECT_EQ(read(bin / L"a b.txt"), "keep");
    EXPECT_FALSE(present(item));
    EXPECT_EQ(operation.references(), 0u);
}

// Where the shell would delete for good (a share, a drive without a bin, too
// large for it) the item is refused before anything is touched.
TEST(Recycle, AnItemTheBinCannotTakeStays)
{
    const Scratch folder = Scratch::on_c();
    const fs::path item = folder.file(L"big.iso", "keep");
    StandInOperation operation(false, folder.path());
    const Status result = detail::recycle(item.wstring(), maker(operation));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("移入回收站失败: ", 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), std::string("移入回收站失败: ").size());
    EXPECT_FALSE(operation.destroyed);
    EXPECT_EQ(read(item), "keep");
    EXPECT_EQ(operation.references(), 0u);
}

TEST(Recycle, TheFacilitysFailureIsTheCommandsFailure)
{
    const Scratch folder = Scratch::on_c();
    const fs::path item = folder.file(L"a.txt", "keep");
    const Status missing_object =
        detail::recycle(item.wstring(), [](IFileOperation**) { return HRESULT(E_OUTOFMEMORY); });
    EXPECT_EQ(missing_object.error(), "移入回收站失败: " + win32::hresult_text(E_OUTOFMEMORY));
    EXPECT_EQ(read(item), "keep");
}
} // namespace
