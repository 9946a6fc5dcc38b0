// The Python binding of the headless host: `import vesselhost`.
//
// Python holds a Host through a shared box. Vessels and modules hold the box too and look
// their C++ object up on every use, so that one kept after its host has ended (or after the
// vessel was destroyed) raises HostError instead of reaching freed memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addon.h"
#include "calls.h"
#include "plot/csv.h"
#include "plot/trace.h"
#include "runner.h"
#include "scenario.h"
#include "script.h"
#include "trace_columns.h"
#include "vessel_host.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

/// A Host and what Python gave it to find modules with; `host` is null once it has ended.
struct HostBox {
    std::unique_ptr<vh::Host> host;
    std::optional<vh::AddonTree> tree;                               //!< where classes are looked up
    std::vector<fs::path> moduleDirs;                                //!< searched first for modules
    std::map<std::string, std::vector<std::string>> animationNames;  //!< by class, from the configs read
};
using HostRef = std::shared_ptr<HostBox>;

vh::Host& live(const HostRef& box, const std::string& what) {
    if (!box->host) throw vh::HostError(what + " has ended");
    return *box->host;
}

/// A module of a host, as Python holds it.
struct PyModule {
    HostRef box;
    vh::Module* module;
    std::string name;
    vh::Module& get() const {
        live(box, "the host of module " + name);
        return *module;  // modules stay loaded for the whole life of their host
    }
};

/// A vessel of a host, as Python holds it: found again by serial on every use.
struct PyVessel {
    HostRef box;
    int serial;
    std::string name;
    vh::Vessel& get() const {
        const vh::Host& host = live(box, "the host of vessel '" + name + "'");
        for (const auto& v : host.vessels())
            if (v->serial() == serial) return *v;
        throw vh::HostError("vessel '" + name + "' no longer exists");
    }
};

py::array_t<double> vec3(const vh::Vec3& v) { return py::array_t<double>(3, std::array{v.x, v.y, v.z}.data()); }

/// A run's trace; numpy arrays of it are views of its memory that keep it alive.
struct PyTrace {
    vh::plot::Trace trace;
};

py::array_t<double> traceArray(const py::object& self) {
    const auto& t = self.cast<const PyTrace&>().trace;
    const auto rows = static_cast<py::ssize_t>(t.rows()), cols = static_cast<py::ssize_t>(t.columnCount());
    static const double none = 0;
    const double* data = t.empty() ? &none : t.row(0).data();
    py::array_t<double> a({rows, cols}, {cols * py::ssize_t(sizeof(double)), py::ssize_t(sizeof(double))}, data, self);
    a.attr("setflags")(py::arg("write") = false);
    return a;
}

py::array_t<double> traceColumn(const py::object& self, const std::string& name) {
    const auto& t = self.cast<const PyTrace&>().trace;
    const std::size_t c = t.index(name);
    const auto rows = static_cast<py::ssize_t>(t.rows()), cols = static_cast<py::ssize_t>(t.columnCount());
    static const double none = 0;
    const double* data = t.empty() ? &none : t.row(0).data() + c;
    py::array_t<double> a({rows}, {cols * py::ssize_t(sizeof(double))}, data, self);
    a.attr("setflags")(py::arg("write") = false);
    return a;
}

/// What a scripted run did, and its trace when one was kept.
struct PyRun {
    vh::RunSummary summary;
    py::object trace;  //!< a PyTrace or None
};

/// The add-on tree a host looks classes up in: the one given, else the environment's. A
/// scenario's own folder never is one, so that loading a scenario runs no library beside it.
vh::AddonTree treeFor(const HostBox& box, const fs::path* = nullptr) {
    if (box.tree) return *box.tree;
    if (const char* named = std::getenv(vh::kAddonVariable); named && *named)
        return vh::AddonTree(named, box.moduleDirs);
    throw vh::HostError("no add-on tree to look vessel classes up in: give Host(addon=...) or set VESSELHOST_ADDON");
}

/// Resolves a class to its module file, noting its animation names for traces and states.
vh::Host::ModuleResolver resolverFor(HostBox& box, const vh::AddonTree& tree) {
    return [&box, tree](const std::string& cls) {
        const auto file = tree.moduleFor(cls);
        box.animationNames[cls] = tree.classConfig(cls).animationNames;
        return file;
    };
}

struct PyHost {
    HostRef box = std::make_shared<HostBox>();

    vh::Host& host() const { return live(box, "the host"); }

    PyVessel wrap(vh::Vessel& v) const { return {box, v.serial(), v.name()}; }

    void loadScenario(const vh::Scenario& s, const vh::AddonTree& tree, const std::string& file) {
        host().load(s, resolverFor(*box, tree), file);
    }
};

vh::ScriptEvent keyEvent(const py::object& key, const std::vector<std::string>& modifiers) {
    std::string text;
    for (const auto& m : modifiers) text += m + "+";
    if (py::isinstance<py::int_>(key)) {
        const long code = key.cast<long>();
        if (code < 0 || code > 0xFF) throw py::value_error("scan code " + std::to_string(code) + " is not in 0..0xFF");
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02lX", code);
        text += hex;
    } else {
        text += key.cast<std::string>();
    }
    vh::ScriptEvent e;
    if (!vh::parseKey(text, e))
        throw py::value_error("unknown key '" + text + "' (a key name or scan code, with Ctrl+, Shift+ or Alt+)");
    return e;
}

int groupOf(const py::object& group) {
    const int n = py::isinstance<py::int_>(group) ? group.cast<int>() : vh::groupNumber(group.cast<std::string>());
    if (n < 0 || vh::groupNumber(std::to_string(n)) < 0)
        throw py::value_error("unknown thruster group '" + py::str(group).cast<std::string>() + "'");
    return n;
}

/// Rows a run will sample: one before the first step and one after each.
std::size_t expectedRows(double start, const vh::RunOptions& o) {
    constexpr std::size_t kMostReserved = std::size_t{1} << 20;  // beyond this, let the vector grow
    const double steps = std::ceil((o.until - start) / (o.dt * o.warp));
    if (!(steps >= 0) || !std::isfinite(steps)) return 1;
    return std::min(kMostReserved, static_cast<std::size_t>(steps) + 2);
}

PyRun run(PyHost& self, double until, double dt, double warp, const vh::Script* script, bool trace) {
    vh::Host& host = self.host();
    vh::RunOptions o;
    o.until = until;
    o.dt = dt;
    o.warp = warp;
    o.script = script;
    o.snapshot = [&host](const std::string& file) { host.saveFile(file); };
    std::optional<vh::TraceColumns> columns;
    std::optional<PyTrace> kept;
    std::vector<double> row;
    if (trace && !host.vessels().empty()) {
        columns.emplace(host, self.box->animationNames);
        kept.emplace(PyTrace{vh::plot::Trace(columns->names())});
        kept->trace.reserve(expectedRows(host.simTime(), o));
        row.resize(columns->names().size());
        o.sample = [&](const vh::Host& h) {
            columns->fill(h, row);
            kept->trace.append(row);
        };
    }
    PyRun r;
    r.summary = vh::runScenario(host, o);
    r.trace = kept ? py::cast(std::move(*kept)) : py::none();
    return r;
}

py::list calls(const vh::Host& host, std::optional<int> vessel) {
    const py::object loads = py::module_::import("json").attr("loads");
    py::list out;
    for (const auto& e : host.calls().entries())
        if (!vessel || e.vessel == *vessel) out.append(loads(vh::toJson(e)));
    return out;
}

}  // namespace

PYBIND11_MODULE(vesselhost, m) {
    m.doc() = "The headless vessel host: load vessel modules, fly them, read their state and traces";
    m.attr("__version__") = "0.1";

    // The host's errors keep their messages; bad scenario and script input are kinds of HostError.
    const auto& hostError = py::register_exception<vh::HostError>(m, "HostError", PyExc_RuntimeError);
    py::register_exception<vh::ScenarioError>(m, "ScenarioError", hostError.ptr());
    py::register_exception<vh::ScriptError>(m, "ScriptError", hostError.ptr());

    py::class_<vh::Script>(m, "Script", "A parsed script of timed keys, thrust, saves and stops")
        .def_readonly("file", &vh::Script::file)
        .def_property_readonly(
            "events", [](const vh::Script& s) { return s.events.size(); }, "number of events")
        .def_property_readonly("last_time", &vh::Script::lastTime);
    m.def("parse_script", &vh::parseScript, py::arg("text"), py::arg("file") = "<script>",
          "Parses script text; `file` names it in errors");
    m.def(
        "read_script", [](const fs::path& p) { return vh::readScript(p); }, py::arg("file"), "Reads a script file");
    m.def("scan_code", &vh::scanCode, py::arg("name"), "Scan code of a key name, or -1");

    py::class_<PyTrace>(m, "Trace", "A run's trace: one row per sample, time first; columns as numpy views")
        .def_property_readonly("columns", [](const PyTrace& t) { return t.trace.columns(); })
        .def_property_readonly("array", &traceArray, "all rows as a read-only (rows, columns) array, not copied")
        .def(
            "__array__",
            [](const py::object& self, const py::object& dtype) -> py::object {
                py::object a = traceArray(self);
                return dtype.is_none() ? a : a.attr("astype")(dtype);
            },
            py::arg("dtype") = py::none())
        .def("__getitem__", &traceColumn, py::arg("column"),
             "one column as a read-only array, not copied; by name, with or without its unit")
        .def("__len__", [](const PyTrace& t) { return t.trace.rows(); })
        .def("__contains__", [](const PyTrace& t, const std::string& c) { return t.trace.find(c).has_value(); });
    m.def(
        "read_csv", [](const fs::path& p) { return PyTrace{vh::plot::readCsv(p)}; }, py::arg("file"),
        "Reads a trace that `vesselhost run --trace` wrote");

    py::class_<PyRun>(m, "Run", "What a scripted run did")
        .def_property_readonly("steps", [](const PyRun& r) { return r.summary.steps; })
        .def_property_readonly("start_time", [](const PyRun& r) { return r.summary.startTime; })
        .def_property_readonly("end_time", [](const PyRun& r) { return r.summary.endTime; })
        .def_property_readonly("stopped", [](const PyRun& r) { return r.summary.stopped; })
        .def_property_readonly("keys_sent", [](const PyRun& r) { return r.summary.keysSent; })
        .def_property_readonly("keys_taken", [](const PyRun& r) { return r.summary.keysTaken; })
        .def_property_readonly("snapshots", [](const PyRun& r) { return r.summary.snapshots; })
        .def_readonly("trace", &PyRun::trace);

    py::class_<PyModule>(m, "Module", "A vessel module loaded into a host")
        .def_property_readonly("name", [](const PyModule& mod) { return mod.get().name(); })
        .def_property_readonly("path", [](const PyModule& mod) { return mod.get().path(); })
        .def_property_readonly("version", [](const PyModule& mod) { return mod.get().version(); });

    py::class_<PyVessel>(m, "Vessel", "A vessel of a host; raises HostError once the vessel or its host has ended")
        .def_property_readonly("name", [](const PyVessel& v) { return v.get().name(); })
        .def_property_readonly("class_name", [](const PyVessel& v) { return v.get().className(); })
        .def_property_readonly("serial", [](const PyVessel& v) { return v.get().serial(); })
        .def_property_readonly(
            "position", [](const PyVessel& v) { return vec3(v.get().position()); }, "[m]")
        .def_property_readonly(
            "velocity", [](const PyVessel& v) { return vec3(v.get().velocity()); }, "[m/s]")
        .def_property_readonly(
            "angular_velocity", [](const PyVessel& v) { return vec3(v.get().angularVelocity()); },
            "[rad/s] about the vessel's own axes")
        .def_property_readonly(
            "attitude",
            [](const PyVessel& v) {
                const auto& q = v.get().attitude();
                return py::array_t<double>(4, std::array{q.w, q.x, q.y, q.z}.data());
            },
            "quaternion w, x, y, z")
        .def_property_readonly(
            "mass", [](const PyVessel& v) { return v.get().mass(); }, "[kg]")
        .def_property_readonly(
            "propellant",
            [](const PyVessel& v) {
                std::vector<double> kg;
                for (const auto& p : v.get().propellants) kg.push_back(v.get().tank(*p).mass);
                return kg;
            },
            "[kg] of each resource, in creation order")
        .def_property_readonly(
            "animations",
            [](const PyVessel& pv) {
                const vh::Vessel& v = pv.get();
                const auto it = pv.box->animationNames.find(v.className());
                const std::vector<std::string> none;
                py::dict d;
                for (std::size_t i = 0; i < v.animations.size(); ++i)
                    d[py::str(vh::animationColumn(it == pv.box->animationNames.end() ? none : it->second, i))] =
                        v.animations[i].state;
                return d;
            },
            "animation states by name, named as in the class config")
        .def(
            "key",
            [](const PyVessel& pv, const py::object& key, bool pressed, const std::vector<std::string>& modifiers) {
                vh::Vessel& v = pv.get();
                const auto e = keyEvent(key, modifiers);
                const auto keyboard = vh::keyboardFor(e);
                return v.host().key(v, e.code, pressed, &keyboard) != 0;
            },
            py::arg("key"), py::arg("pressed") = true, py::arg("modifiers") = std::vector<std::string>{},
            "Sends a key: a name ('K', 'Ctrl+M') or scan code; true when the vessel took it")
        .def(
            "set_thrust",
            [](const PyVessel& pv, const py::object& group, double level) {
                if (!(level >= 0 && level <= 1)) throw py::value_error("thrust level must be in 0..1");
                vh::Vessel& v = pv.get();
                if (!v.setGroupLevel(groupOf(group), level))
                    throw vh::HostError("vessel '" + v.name() + "' has no thruster group " +
                                        py::str(group).cast<std::string>());
            },
            py::arg("group"), py::arg("level"), "Sets a thruster group ('main', 'pitchup', or its number) to 0..1")
        .def("cut_thrusters", [](const PyVessel& v) { v.get().cutThrusters(); })
        .def(
            "save_state",
            [](const PyVessel& pv) {
                vh::Vessel& v = pv.get();
                return v.host().saveState(v);
            },
            "The vessel's scenario lines as it saves them")
        .def("__repr__", [](const PyVessel& v) { return "<vesselhost.Vessel '" + v.name + "'>"; });

    py::class_<PyHost>(m, "Host", "A headless host; ends with close() or at the end of a with block")
        .def(py::init([](std::optional<fs::path> addon, std::vector<fs::path> modules, bool dynamics, bool recordCalls,
                         double startMjd) {
                 PyHost h;
                 vh::HostOptions o;
                 o.dynamics = dynamics;
                 o.recordCalls = recordCalls;
                 o.startMjd = startMjd;
                 h.box->host = std::make_unique<vh::Host>(o);
                 h.box->moduleDirs = modules;
                 if (addon) h.box->tree.emplace(*addon, modules);
                 return h;
             }),
             py::kw_only(), py::arg("addon") = py::none(), py::arg("modules") = std::vector<fs::path>{},
             py::arg("dynamics") = true, py::arg("record_calls") = true, py::arg("start_mjd") = 60000.0,
             "addon: add-on tree (Config/, Modules/); modules: folders searched for modules first")
        .def(
            "close", [](PyHost& h) { h.box->host.reset(); }, "Ends the host: destroys its vessels, unloads its modules")
        .def("__enter__", [](const py::object& self) { return self; })
        .def("__exit__", [](PyHost& h, const py::args&) { h.box->host.reset(); })
        .def_property_readonly("closed", [](const PyHost& h) { return !h.box->host; })
        .def(
            "load_module",
            [](PyHost& h, const fs::path& file) {
                vh::Module& mod = h.host().loadModule(file);
                return PyModule{h.box, &mod, mod.name()};
            },
            py::arg("file"))
        .def(
            "create_vessel",
            [](PyHost& h, const std::string& name, const std::string& cls,
               std::optional<std::vector<std::string>> state) {
                const auto tree = treeFor(*h.box);
                vh::Module& mod = h.host().loadModule(resolverFor(*h.box, tree)(cls));
                return h.wrap(h.host().createVessel(mod, name, state ? &*state : nullptr));
            },
            py::arg("name"), py::arg("class_name"), py::arg("state") = py::none(),
            "Creates a vessel of a class of the add-on tree, optionally from scenario lines")
        .def(
            "create_vessel",
            [](PyHost& h, const std::string& name, const PyModule& mod, std::optional<std::vector<std::string>> state) {
                return h.wrap(h.host().createVessel(mod.get(), name, state ? &*state : nullptr));
            },
            py::arg("name"), py::arg("module"), py::arg("state") = py::none(),
            "Creates a vessel of a loaded module, optionally from scenario lines")
        .def(
            "destroy_vessel", [](PyHost& h, const PyVessel& v) { h.host().destroyVessel(v.get()); }, py::arg("vessel"))
        .def(
            "load_scenario",
            [](PyHost& h, const std::string& text, const std::string& file) {
                h.loadScenario(vh::parseScenario(text, file), treeFor(*h.box), file);
            },
            py::arg("text"), py::arg("file") = "<scenario>", "Creates the vessels of scenario text")
        .def(
            "load_scenario_file",
            [](PyHost& h, const fs::path& file) {
                h.loadScenario(vh::readScenario(file), treeFor(*h.box, &file), file.string());
            },
            py::arg("file"), "Creates the vessels of a scenario file; its own add-on tree unless the host has one")
        .def(
            "save", [](PyHost& h) { return h.host().saveText(); }, "The scenario as it stands, as text")
        .def(
            "save_file", [](PyHost& h, const fs::path& file) { h.host().saveFile(file); }, py::arg("file"),
            "Saves the scenario as it stands (atomically)")
        .def(
            "step",
            [](PyHost& h, double dt, std::size_t steps) {
                vh::Host& host = h.host();
                for (std::size_t i = 0; i < steps; ++i) host.step(dt);
            },
            py::arg("dt") = 1.0 / 60, py::arg("steps") = 1, "Takes `steps` steps of `dt` seconds")
        .def(
            "run",
            [](PyHost& h, double until, double dt, double warp, const vh::Script* script, bool trace) {
                return run(h, until, dt, warp, script, trace);
            },
            py::kw_only(), py::arg("until"), py::arg("dt") = 1.0 / 60, py::arg("warp") = 1.0,
            py::arg("script") = nullptr, py::arg("trace") = true,
            "Runs to simulation time `until` as `vesselhost run` does, keeping a trace of every step")
        .def_property_readonly(
            "time", [](const PyHost& h) { return h.host().simTime(); }, "[s] simulation time")
        .def_property_readonly("mjd", [](const PyHost& h) { return h.host().mjd(); })
        .def_property_readonly("steps", [](const PyHost& h) { return h.host().stepCount(); })
        .def_property_readonly("vessels",
                               [](const PyHost& h) {
                                   std::vector<PyVessel> out;
                                   for (const auto& v : h.host().vessels()) out.push_back(h.wrap(*v));
                                   return out;
                               })
        .def(
            "vessel",
            [](const PyHost& h, const std::string& name) {
                vh::Vessel* v = h.host().findVessel(name);
                if (!v) throw vh::HostError("no vessel named '" + name + "'");
                return h.wrap(*v);
            },
            py::arg("name"))
        .def(
            "calls", [](const PyHost& h, std::optional<int> vessel) { return calls(h.host(), vessel); },
            py::arg("vessel") = py::none(), "The host-call history as dicts, optionally of one vessel serial")
        .def("clear_calls", [](PyHost& h) { h.host().calls().clear(); });
}
