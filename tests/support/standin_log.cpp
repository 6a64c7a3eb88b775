#include "support/standin_log.h"

#include "support/files.h"

bool StandinLog::Has(const std::string& Key) const
{
    for (const auto& Line : Lines) {
        if (Line.first == Key)
            return true;
    }
    return false;
}

std::string StandinLog::Get(const std::string& Key) const
{
    for (const auto& Line : Lines) {
        if (Line.first == Key)
            return Line.second;
    }
    return std::string();
}

StandinLog ReadStandinLog(const std::string& Path)
{
    StandinLog Log;
    const std::string Text = ReadFileBytes(Path);
    size_t Start = 0;
    while (Start < Text.size()) {
        // Lines end at CRLF, and lines without '=' are dropped. A value keeps any later '='
        // characters, so "a=b=c" gives key a and value b=c.
        size_t End = Text.find("\r\n", Start);
        if (End == std::string::npos)
            End = Text.size();
        const std::string Line = Text.substr(Start, End - Start);
        const size_t Eq = Line.find('=');
        if (Eq != std::string::npos)
            Log.Lines.emplace_back(Line.substr(0, Eq), Line.substr(Eq + 1));
        Start = End + 2;
    }
    return Log;
}
