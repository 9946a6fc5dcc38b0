// The replay page: one self-contained HTML file that plays a run's glTF in three.js (bundled
// into the page with its licence) over a timeline, with the trace's curves and the state at the
// cursor. The page needs no network: it opens from file://.
//
// Room: replay. Uses: base, core, gltf.
#pragma once

#include <string>
#include <vector>

namespace vh::replay {

/// A moment of the run worth marking on the timeline.
struct Event {
    double time = 0.0;  //!< [s] simulation time
    std::string text;   //!< what happened, e.g. the script line
};

/// What a page shows.
struct Page {
    std::string title;                      //!< headline, e.g. the scenario's name
    std::string glb;                        //!< binary glTF with the run's animation
    std::string runAnimation;               //!< name of that animation
    double startTime = 0.0;                 //!< [s] simulation time of the first sample
    double endTime = 0.0;                   //!< [s] simulation time of the last sample
    std::vector<std::string> columns;       //!< trace column names
    std::vector<std::vector<double>> rows;  //!< trace rows, time first, in time order
    std::vector<Event> events;              //!< timeline marks
};

/// Whether this build carries the page's script (built when three.js was installed with npm).
[[nodiscard]] bool available();

/// The HTML text of `page`; throws HostError when the page is not available in this build.
[[nodiscard]] std::string html(const Page& page);

}  // namespace vh::replay
