/*
 * Makes every committed page of the allocation that starts at ImageBase present and written once.
 * VirtualQuery walks the allocation region by region, starting at ImageBase. Regions with
 * no-access, read-only or execute-only protection are switched to read-write-execute for the
 * moment and set back afterwards. Each page then gets a locked OR of zero into its first word.
 */
#include "loader/residency.h"

void ForcePageWrite(volatile LONG* Word)
{
    // The locked read-modify-write of 0 leaves the value as it was but counts as a write access to
    // the page.
    InterlockedOr(Word, 0);
}

namespace {

bool NeedsWriteAccess(DWORD Protect)
{
    // These are exact matches, so a protection carrying modifier bits is never switched.
    return Protect == PAGE_NOACCESS || Protect == PAGE_READONLY || Protect == PAGE_EXECUTE ||
           Protect == PAGE_EXECUTE_READ;
}

bool IsWritable(DWORD Protect)
{
    // The low byte drops modifier bits such as PAGE_NOCACHE before the writable kinds are
    // compared.
    const DWORD Base = Protect & 0xFF;
    return Base == PAGE_READWRITE || Base == PAGE_WRITECOPY || Base == PAGE_EXECUTE_READWRITE ||
           Base == PAGE_EXECUTE_WRITECOPY;
}

} // namespace

void MakeImageResident(const void* ImageBase)
{
    SYSTEM_INFO Info;
    GetSystemInfo(&Info);
    const SIZE_T PageSize = Info.dwPageSize;
    const uint8_t* Address = static_cast<const uint8_t*>(ImageBase);
    for (;;) {
        MEMORY_BASIC_INFORMATION Region;
        if (VirtualQuery(Address, &Region, sizeof Region) == 0)
            break;
        // The walk stops at the first region of another allocation, so only the image's own
        // reservation is touched.
        if (Region.AllocationBase != ImageBase)
            break;
        if (Region.State == MEM_COMMIT && (Region.Protect & PAGE_GUARD) == 0) {
            bool Switched = false;
            DWORD Previous = 0;
            if (NeedsWriteAccess(Region.Protect))
                Switched = VirtualProtect(Region.BaseAddress, Region.RegionSize,
                                          PAGE_EXECUTE_READWRITE, &Previous) != FALSE;
            // A region that is still not writable (its switch failed, or its protection
            // carries modifier bits) is passed over rather than faulted on.
            if (Switched || IsWritable(Region.Protect)) {
                uint8_t* Base = static_cast<uint8_t*>(Region.BaseAddress);
                // Region bases are page-aligned, so stepping by the page size reaches each page,
                // e.g. offsets 0, 0x1000 and 0x2000 for a 0x3000-byte region with 4 KiB pages.
                for (SIZE_T Offset = 0; Offset < Region.RegionSize; Offset += PageSize)
                    ForcePageWrite(reinterpret_cast<volatile LONG*>(Base + Offset));
            }
            if (Switched) {
                DWORD Replaced = 0;
                // The old protection is put back; a failure here is not reported.
                VirtualProtect(Region.BaseAddress, Region.RegionSize, Previous, &Replaced);
            }
        }
        Address = static_cast<const uint8_t*>(Region.BaseAddress) + Region.RegionSize;
    }
}
