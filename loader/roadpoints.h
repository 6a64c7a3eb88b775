// The named points of the road at which a test build of the loader can raise a processor
// fault or stop until it is let go on. The shipped program passes them without a look.
#pragma once

// In the order the road meets them.
enum class TRoadPoint : int {
    Start,              // the final handler stands; the image is about to be made resident
    ImageResident,      // the switches are about to be parsed
    SwitchesParsed,     // the own file is about to be opened
    OwnFileOpen,        // under the clean-up guard: the own file is about to be verified
    OwnFileVerified,    // the setup header and language entries are about to be read
    RecordsRead,        // the start-up language is about to be chosen
    LanguageChosen,     // Win32s is about to be refused
    PlatformAccepted,   // the start-up question is about to be asked
    QuestionAnswered,   // the work directory is about to be made
    WorkDirectoryMade,  // the directory is made and the program named; nothing written yet
    ProgramFileOpen,    // inside the extraction: the program file is open for writing
    ProgramWritten,     // the program is written and closed, before its second check
    ProgramHeld,        // checked again and held; the program is about to be started
    ProgramCreated,     // its process exists, suspended, and its file is still held
    ProgramEnded,       // the setup program has ended; the clean-up is about to run
    CleanedUp,          // the road ended without a failure; a restart may follow
};

// Set by a test build before the road starts; nullptr in the shipped program.
extern void (*RoadPointHook)(TRoadPoint Point);

inline void RoadPoint(TRoadPoint Point)
{
    if (RoadPointHook != nullptr)
        RoadPointHook(Point);
}
