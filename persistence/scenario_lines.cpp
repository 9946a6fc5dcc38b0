// The probe's three lines in the host's scenario files: each mechanism's status and state.
#include "QELT_Tessaron.h"
#include "value_text.h"

namespace {

constexpr char kMagKey[] = "MAG";
constexpr char kArraysKey[] = "ARRAYS";
constexpr char kArraysRotKey[] = "ARRAYSROT";

void writeLine(FILEHANDLE scn, const char* key, MechStatus status, double state) {
    char text[kValueTextSize];
    FormatValueText(status, state, text);
    oapiWriteScenario_string(scn, key, text);
}

/// Stores what the scan could read, left to right; what it could not read keeps its value.
void readValue(const char* text, MechStatus& status, double& state) {
    const ValueScan scan = ScanValueText(text);
    if (scan.items >= 1) status = static_cast<MechStatus>(scan.status);
    if (scan.items >= 2) state = scan.state;
}

template <std::size_t N>
constexpr std::size_t length(const char (&)[N]) {
    return N - 1;
}

}  // namespace

void QELT_Tessaron::clbkSaveState(FILEHANDLE scn) {
    VESSEL2::clbkSaveState(scn);
    writeLine(scn, kMagKey, magStatus, magProc);
    writeLine(scn, kArraysKey, arraysStatus, arraysProc);
    writeLine(scn, kArraysRotKey, arraysRotStatus, arraysRotProc);
}

void QELT_Tessaron::clbkLoadStateEx(FILEHANDLE scn, void* status) {
    char* line = nullptr;
    while (oapiReadScenario_nextline(scn, line)) {
        // "ARRAYSROT" begins with "ARRAYS", so it is tested first.
        if (StartsWithKey(line, kMagKey))
            readValue(line + length(kMagKey), magStatus, magProc);
        else if (StartsWithKey(line, kArraysRotKey))
            readValue(line + length(kArraysRotKey), arraysRotStatus, arraysRotProc);
        else if (StartsWithKey(line, kArraysKey))
            readValue(line + length(kArraysKey), arraysStatus, arraysProc);
        else
            ParseScenarioLineEx(line, status);
    }
    SetAnimation(animMag, magProc);
    SetAnimation(animArrays, arraysProc);
    SetAnimation(animArraysRot, arraysRotProc);
}
