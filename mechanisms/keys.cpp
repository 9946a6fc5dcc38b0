// The four keys, by scan code; modifiers are not consulted.
#include "QELT_Tessaron.h"

namespace {

constexpr DWORD kKeyG = 0x22;  //!< arrays rotation
constexpr DWORD kKeyK = 0x25;  //!< arrays deployment
constexpr DWORD kKeyB = 0x30;  //!< spin
constexpr DWORD kKeyM = 0x32;  //!< MAG

}  // namespace

int QELT_Tessaron::clbkConsumeBufferedKey(DWORD key, bool down, char*) {
    if (!down) return 0;
    // A key is taken (1) even when its toggle is refused by an interlock.
    switch (key) {
        case kKeyG: ToggleArraysRot(); return 1;
        case kKeyK: ToggleArrays(); return 1;
        case kKeyB: ToggleSpin(); return 1;
        case kKeyM: ToggleMag(); return 1;
        default: return 0;
    }
}
