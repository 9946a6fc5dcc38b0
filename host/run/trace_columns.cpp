/*
 * Names the columns of a trace and fills rows of numbers to go under them. The constructor and
 * fill() walk the vessels and their parts in the same order, and position alone ties a value to
 * its name, so a change to one walk needs the same change in the other.
 */
#include "run/trace_columns.h"

namespace vh {

std::string animationColumn(const std::vector<std::string>& names, std::size_t index) {
    return index < names.size() ? names[index] : "anim" + std::to_string(index);
}

TraceColumns::TraceColumns(const Host& host, const std::map<std::string, std::vector<std::string>>& animationNames) {
    names_.push_back("t[s]");
    // One vessel gives plain names such as "qw"; with several, each name starts with its vessel's,
    // as in "Probe.qw".
    const bool several = host.vessels().size() > 1;
    for (const auto& v : host.vessels()) {
        const std::string p = several ? v->name() + "." : "";
        for (const char* n : {"wx[rad/s]", "wy[rad/s]", "wz[rad/s]", "qw", "qx", "qy", "qz", "x[m]", "y[m]", "z[m]",
                              "vx[m/s]", "vy[m/s]", "vz[m/s]"})
            names_.push_back(p + n);
        for (const auto& prop : v->propellants) names_.push_back(p + "P" + std::to_string(prop->serial) + "[kg]");
        const auto it = animationNames.find(v->className());
        static const std::vector<std::string> none;
        for (std::size_t i = 0; i < v->animations.size(); ++i)
            names_.push_back(p + animationColumn(it == animationNames.end() ? none : it->second, i));
    }
}

void TraceColumns::fill(const Host& host, std::vector<double>& row) const {
    std::size_t i = 0;
    auto put = [&](double x) {
        // Values past the end of the row are counted but not stored, so a vessel added after the
        // columns were fixed cannot write beyond it.
        if (i < row.size()) row[i] = x;
        ++i;
    };
    put(host.simTime());
    for (const auto& v : host.vessels()) {
        put(v->angularVelocity().x);
        put(v->angularVelocity().y);
        put(v->angularVelocity().z);
        put(v->attitude().w);
        put(v->attitude().x);
        put(v->attitude().y);
        put(v->attitude().z);
        for (const Vec3& u : {v->position(), v->velocity()}) {
            put(u.x);
            put(u.y);
            put(u.z);
        }
        for (const auto& prop : v->propellants) put(v->tank(*prop).mass);
        for (const auto& a : v->animations) put(a.state);
    }
}

}  // namespace vh
