// Pieces shared by the host's own sources; not part of its public interface.
#pragma once

#include <string>
#include <vector>

#include "core/vessel_host.h"

namespace vh {

/// What a FILEHANDLE stands for: one vessel's block of scenario lines, read or written.
struct ScenarioStream {
    Host* host = nullptr;                    //!< host that opened it
    Vessel* vessel = nullptr;                //!< vessel whose block it is
    ScenarioTextWriter* text = nullptr;      //!< the text being saved, the vessel's block open; null while reading
    const ScenarioLines* reading = nullptr;  //!< the block being read, owned by the caller
    std::size_t next = 0;                    //!< next line to yield while reading
    std::string current;                     //!< buffer of the line last yielded, owned here
    const void* status = nullptr;            //!< opaque pointer given to clbkLoadStateEx

    /// Begins a line of the block being saved: the caller appends its text to what this gives,
    /// then calls endLine(). Only for a stream that saves (`text`).
    std::string& beginLine() { return text->beginLine(); }
    void endLine(bool check = true) { text->endLine(check); }
};

/// Marks the span of a call from the host into module code, so that global host functions
/// know which host and vessel they serve. Nests; restores the previous scope on exit.
class CallIntoModule {
public:
    CallIntoModule(Host* host, Vessel* vessel);
    ~CallIntoModule();
    CallIntoModule(const CallIntoModule&) = delete;
    CallIntoModule& operator=(const CallIntoModule&) = delete;

    /// Serves another vessel of the same host from now on: a step runs every vessel under one
    /// scope, so that it looks up the thread's scope once rather than twice per vessel.
    void serve(Vessel* vessel) { active_->vessel = vessel; }
    /// Enters module code in `callback` (a static name) on behalf of `vessel`, so that a crash
    /// there can name both; leave() marks the return to the host's own code.
    void enter(Vessel* vessel, const char* callback) {
        active_->vessel = vessel;
        active_->callback = callback;
    }
    void leave() { active_->callback = nullptr; }

    static Host* activeHost();      //!< host whose call into a module is running, or null
    static Vessel* activeVessel();  //!< vessel that call serves, or null

    /// What a thread's call into module code serves.
    struct Active {
        Host* host = nullptr;            //!< host whose call is running, or null
        Vessel* vessel = nullptr;        //!< vessel it serves, or null
        const char* callback = nullptr;  //!< callback under way in module code, null in the host's own
    };

    /// This thread's; what a crash handler reads to name what was being served.
    static const Active& active();

private:
    Active* active_;   //!< this thread's
    Active previous_;  //!< restored on exit
};

/// Records an InitLib call against the module being loaded.
void noteInitLib(const void* instance);
/// Marks the module whose loader is running, for noteInitLib; null when none.
void setLoadingModule(Module* m);

/// The host's own lines of a vessel, written by the default clbkSaveState.
void writeHostLines(const Vessel& v, ScenarioStream& out);
/// Parses one of the host's own lines into the vessel; false when the key is not the host's.
bool parseHostLine(Vessel& v, std::string_view line);

/// What is wrong with a line of one of the host's own keys ("expected 'VEL VX VY VZ'"); empty
/// for a sound line and for a line of a key that is not the host's.
std::string hostLineFault(std::string_view line);

/// Host record behind a handle.
inline Vessel* vesselOf(OBJHANDLE h) { return reinterpret_cast<Vessel*>(h); }

}  // namespace vh
