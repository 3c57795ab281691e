// What a replaced file keeps: a renamed-over file's attributes (hidden,
// system and the like), its creation time, its owner (a file whose owner
// the new one would not have is copied into instead) and its DACL; and the
// archive mark, set on every file whose content changed, so that a backup
// that cleared it takes the new content.

#include <windows.h>

#include <sddl.h>

#include <vector>

#include "rooms.h"

namespace {

// The parts (what) of the security descriptor of a file, by name; empty
// if they cannot be read.
std::vector<unsigned char> security(const std::wstring& name, SECURITY_INFORMATION what)
{
    DWORD need = 0;
    GetFileSecurityW(name.c_str(), what, nullptr, 0, &need);
    std::vector<unsigned char> sd(need);
    if (need == 0 || !GetFileSecurityW(name.c_str(), what, sd.data(), need, &need))
        sd.clear();
    return sd;
}

// Those parts as text (SDDL), to compare two files' by; empty if they
// cannot be.
std::wstring as_text(std::vector<unsigned char>& sd, SECURITY_INFORMATION what)
{
    wchar_t* s = nullptr;
    if (sd.empty() ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, what, &s, nullptr))
        return {};
    std::wstring text = s;
    LocalFree(s);
    return text;
}

bool same_owner(const std::wstring& name, const std::wstring& tname)
{
    std::vector<unsigned char> old_owner = security(name, OWNER_SECURITY_INFORMATION);
    std::vector<unsigned char> new_owner = security(tname, OWNER_SECURITY_INFORMATION);
    std::wstring owner = as_text(old_owner, OWNER_SECURITY_INFORMATION);
    return !owner.empty() && owner == as_text(new_owner, OWNER_SECURITY_INFORMATION);
}

// The DACL is set only where the new file's differs: a DACL set is stored
// as it is, not as the folder's inheritance made it, and wine maps one set
// back to a wider Unix mode than the file had.
bool give_old_dacl(const std::wstring& name, const std::wstring& tname)
{
    std::vector<unsigned char> dacl = security(name, DACL_SECURITY_INFORMATION);
    std::vector<unsigned char> given = security(tname, DACL_SECURITY_INFORMATION);
    std::wstring text = as_text(dacl, DACL_SECURITY_INFORMATION);
    return !text.empty() && (text == as_text(given, DACL_SECURITY_INFORMATION) ||
                             SetFileSecurityW(tname.c_str(), DACL_SECURITY_INFORMATION, dacl.data()));
}

} // namespace

bool give_old_attrs_to_new(const std::wstring& name, HANDLE t, const std::wstring& tname)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) ||
        !SetFileTime(t, &data.ftCreationTime, nullptr, nullptr))
        return false;
    // The archive mark is not the old file's to give: the content is new.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (!SetFileAttributesW(tname.c_str(), (data.dwFileAttributes & kept) | FILE_ATTRIBUTE_ARCHIVE))
        return false;
    // A file owned by someone else would become this user's: it is copied
    // into instead, and keeps its owner.
    return same_owner(name, tname) && give_old_dacl(name, tname);
}

bool mark_changed(HANDLE h)
{
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
        return false;
    // Times of 0 are left as they are.
    info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
    info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
    info.FileAttributes |= FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}
