// Shell-link files through the shell's link object.
#include "win32/win32.h"

#include <shlobj.h>

namespace tidora::win32
{
Status create_shortcut(std::wstring_view target, std::wstring_view link_file, std::wstring_view working_folder)
{
    // Declared first, so it ends last: the interfaces are released and the
    // texts freed before COM is uninitialised, which happens only when this
    // initialisation succeeded.
    const ComApartment apartment(COINIT_APARTMENTTHREADED);
    const std::wstring target_text(target);
    const std::wstring link_text(link_file);
    const std::wstring folder_text(working_folder);

    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void());
    if (FAILED(hr) || !link)
        return fail("CoCreateInstance(ShellLink) failed: " + hresult_text(FAILED(hr) ? hr : E_NOINTERFACE));
    hr = link->SetPath(target_text.c_str());
    if (FAILED(hr))
        return fail("IShellLinkW::SetPath failed: " + hresult_text(hr));
    if (!folder_text.empty())
        (void)link->SetWorkingDirectory(folder_text.c_str()); // a link without it still works

    ComPtr<IPersistFile> file;
    hr = link.query(file);
    if (FAILED(hr) || !file)
        return fail("Cast to IPersistFile failed: " + hresult_text(FAILED(hr) ? hr : E_NOINTERFACE));
    hr = file->Save(link_text.c_str(), TRUE);
    if (FAILED(hr))
        return fail("IPersistFile::Save failed: " + hresult_text(hr));
    return success();
}
} // namespace tidora::win32
