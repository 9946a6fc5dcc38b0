// What a trace of a run holds: one row per step with the time and, for every vessel, its
// angular velocity, attitude, position and velocity (inertial frame), propellant masses and
// animation states.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/vessel_host.h"

namespace vh {

/// Name of animation `index` of a class: from its config when given there, else "anim<index>".
std::string animationColumn(const std::vector<std::string>& names, std::size_t index);

/// The columns of a trace and how each is read from the host. Fixed when the run starts.
class TraceColumns {
public:
    /// Columns for the host's vessels as they are now; `animationNames` by class.
    TraceColumns(const Host& host, const std::map<std::string, std::vector<std::string>>& animationNames);

    const std::vector<std::string>& names() const { return names_; }  //!< column names with units
    /// Fills `row` (sized to names()) with the host's present values. Allocates nothing.
    void fill(const Host& host, std::vector<double>& row) const;

private:
    std::vector<std::string> names_;
};

}  // namespace vh
