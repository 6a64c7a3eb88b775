/*
 * A WineErrorMark notes the size of Wine's error log when it is made. SaidSince returns only what
 * was appended after that, one indented line per log line under a heading. It returns empty text
 * when there is no log or nothing new.
 */
#include "support/wine_errors.h"

#include <windows.h>

#include "support/build_paths.h"
#include "support/files.h"

namespace {

uint64_t FileSize(const std::string& Path)
{
    WIN32_FILE_ATTRIBUTE_DATA Data;
    // A missing log counts as size 0, so a log created after the mark is read from its start.
    if (Path.empty() || !GetFileAttributesExA(Path.c_str(), GetFileExInfoStandard, &Data))
        return 0;
    return (static_cast<uint64_t>(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow;
}

} // namespace

WineErrorMark::WineErrorMark() : Path_(WineErrorLog()), Offset_(FileSize(Path_))
{
}

std::string WineErrorMark::SaidSince() const
{
    if (Path_.empty())
        return std::string();
    const std::string All = ReadFileBytes(Path_);
    if (All.size() <= Offset_)
        return std::string();
    std::string Text = "\n  Wine's error channel meanwhile:";
    size_t Start = static_cast<size_t>(Offset_);
    while (Start < All.size()) {
        size_t End = All.find('\n', Start);
        if (End == std::string::npos)
            End = All.size();
        Text += "\n    " + All.substr(Start, End - Start);
        Start = End + 1;
    }
    return Text;
}
