// The Python binding of the headless host: `import vesselhost`, built on the host's public C++
// API alone (<vesselhost/host.h>), as an outside author's binding would be.
//
// Python holds a Host through a shared box. Vessels and modules hold the box too and look
// their C++ object up on every use, so that one kept after its host has ended (or after the
// vessel was destroyed) raises HostError instead of reaching freed memory.
//
// Steps, runs, loads and saves let go of the GIL, so that hosts in threads fly side by side;
// while one does, its host refuses every other use, which would race with it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <vesselhost/host.h>

namespace py = pybind11;
namespace fs = std::filesystem;
namespace vh = vesselhost;

namespace {

/// A Host and what Python gave it to find modules with; `host` is null once it has ended.
struct HostBox {
    std::unique_ptr<vh::Host> host;
    std::optional<fs::path> addon;     //!< the add-on tree given, else the environment's is looked for
    std::vector<fs::path> moduleDirs;  //!< searched first for modules
    vh::Limits limits;                 //!< the host's, told after it has ended too
    /// A thread works on the host without the GIL; set and read with the GIL held.
    bool busy = false;
};
using HostRef = std::shared_ptr<HostBox>;

vh::Host& live(const HostRef& box, const std::string& what) {
    if (!box->host) throw vh::Error(what + " has ended");
    if (box->busy) throw vh::Error(what + " is busy in another thread");
    return *box->host;
}

/// The host's work done without the GIL: other Python threads run meanwhile, and the host
/// refuses them (live() throws) until the work is over.
class Released {
public:
    explicit Released(HostBox& box) : box_(box) {
        box_.busy = true;
        release_.emplace();
    }
    ~Released() {
        release_.reset();
        box_.busy = false;
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    HostBox& box_;
    std::optional<py::gil_scoped_release> release_;
};

/// Looks for a pending signal (Ctrl+C) now and then while the host works without the GIL:
/// every so many vessel steps, a few milliseconds of work, it takes the GIL back briefly.
class SignalWatch {
public:
    explicit SignalWatch(const vh::Host& host)
        : every_(std::max<std::size_t>(1, kVesselStepsBetween / std::max<std::size_t>(1, host.vessels().size()))) {}
    /// Whether a signal handler raised after the step just taken; the Python error stays set,
    /// for the caller to throw once the host's work is over.
    bool raised() {
        if (--left_ > 0) return false;
        left_ = every_;
        py::gil_scoped_acquire gil;
        return PyErr_CheckSignals() != 0;
    }

private:
    static constexpr std::size_t kVesselStepsBetween = 4096;
    std::size_t every_;
    std::size_t left_ = every_;
};

/// Runs `f`, the host's work; an allocation that fails in it reaches Python as MemoryError.
/// The call history is what grows without end, so a host that records calls drops it and
/// stops recording: its vessels can then still be ended, which records calls too.
template <class F>
void boundedMemory(HostBox& box, F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        std::string message = "out of memory";
        if (vh::Host* host = box.host.get()) {
            message +=
                " at step " + std::to_string(host->stepCount()) + ", t = " + vh::numberText(host->simTime()) + " s";
            if (host->recordingCalls()) {
                message += ": the " + std::to_string(host->callCount()) +
                           " host calls recorded are dropped and recording is off";
                host->clearCalls();
                host->setRecordingCalls(false);
            }
        }
        PyErr_SetString(PyExc_MemoryError, message.c_str());
        throw py::error_already_set();
    }
}

/// A host's error about a file, as Python's OSError for it: errno and file name.
struct FileFault {
    int error;         //!< errno
    std::string file;  //!< as given
};

/// Why `file` cannot be read, when the system says why; called once a read failed.
std::optional<FileFault> readFault(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) return FileFault{EISDIR, file.string()};
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (!f) return FileFault{errno, file.string()};
    std::fclose(f);
    return std::nullopt;
}

/// Why `file` cannot be written, when it is its folder that stops it; called once a write failed.
std::optional<FileFault> writeFault(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) return FileFault{EISDIR, file.string()};
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const auto st = fs::status(folder, ec);
    if (!fs::exists(st)) return FileFault{ENOENT, file.string()};
    if (!fs::is_directory(st)) return FileFault{ENOTDIR, file.string()};
#ifndef _WIN32
    if (::access(folder.c_str(), W_OK) != 0) return FileFault{errno, file.string()};
#endif
    return std::nullopt;
}

PyObject* hostErrorType = nullptr;  //!< vesselhost.HostError, made at import
PyObject* fileErrorType = nullptr;  //!< vesselhost.FileError, made at import

/// Runs `f`, which reads or writes `file`; when it fails and the system says why, raises
/// FileError (a HostError and an OSError) with the errno and the file name.
template <class F>
auto withFile(const fs::path& file, bool write, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::runtime_error&) {
        const auto fault = write ? writeFault(file) : readFault(file);
        if (!fault) throw;
        py::object e =
            py::reinterpret_borrow<py::object>(fileErrorType)(fault->error, std::strerror(fault->error), fault->file);
        PyErr_SetObject(fileErrorType, e.ptr());
        throw py::error_already_set();
    }
}

/// The name of an object's type, for errors.
std::string typeName(const py::handle& o) { return Py_TYPE(o.ptr())->tp_name; }

/// A module of a host, as Python holds it.
struct PyModule {
    HostRef box;
    vh::Module module;
    const vh::Module& get() const {
        live(box, "the host of module " + module.name);
        return module;  // modules stay loaded for the whole life of their host
    }
};

/// A vessel of a host, as Python holds it: found again by serial on every use.
struct PyVessel {
    HostRef box;
    vh::Vessel vessel;
    std::string name;
    const vh::Vessel& get() const {
        live(box, "the host of vessel '" + name + "'");
        if (!vessel.alive()) throw vh::Error("vessel '" + name + "' no longer exists");
        return vessel;
    }
};

py::array_t<double> vec3(const VECTOR3& v) { return py::array_t<double>(3, std::array{v.x, v.y, v.z}.data()); }

/// A run's trace; numpy arrays of it are views of its memory that keep it alive.
struct PyTrace {
    vh::Trace trace;
};

py::array_t<double> traceArray(const py::object& self) {
    const auto& t = self.cast<const PyTrace&>().trace;
    const auto rows = static_cast<py::ssize_t>(t.rows()), cols = static_cast<py::ssize_t>(t.columns().size());
    static const double none = 0;
    const double* data = t.data() ? t.data() : &none;
    py::array_t<double> a({rows, cols}, {cols * py::ssize_t(sizeof(double)), py::ssize_t(sizeof(double))}, data, self);
    a.attr("setflags")(py::arg("write") = false);
    return a;
}

py::array_t<double> traceColumn(const py::object& self, const std::string& name) {
    const auto& t = self.cast<const PyTrace&>().trace;
    std::size_t c = 0;
    try {
        c = t.column(name);
    } catch (const vh::Error& e) {
        throw py::key_error(e.what());  // a trace is looked up by column name as a dict is by key
    }
    const auto rows = static_cast<py::ssize_t>(t.rows()), cols = static_cast<py::ssize_t>(t.columns().size());
    static const double none = 0;
    const double* data = t.data() ? t.data() + c : &none;
    py::array_t<double> a({rows}, {cols * py::ssize_t(sizeof(double))}, data, self);
    a.attr("setflags")(py::arg("write") = false);
    return a;
}

/// What a scripted run did, and its trace when one was kept.
struct PyRun {
    vh::RunSummary summary;
    double startTime = 0;  //!< [s] the host's time when it began
    py::object trace;      //!< a PyTrace or None
};

/// Hands the host the add-on tree it looks classes up in: the one given, else the
/// environment's. A scenario's own folder never is one, so that loading a scenario runs no
/// library beside it.
void useTree(const HostBox& box) {
    const auto root = box.addon ? box.addon : vh::environmentAddon();
    if (!root)
        throw vh::Error("no add-on tree to look vessel classes up in: give Host(addon=...) or set VESSELHOST_ADDON");
    box.host->setAddon(*root, box.moduleDirs);
}

struct PyHost {
    HostRef box = std::make_shared<HostBox>();

    vh::Host& host() const { return live(box, "the host"); }

    PyVessel wrap(const vh::Vessel& v) const { return {box, v, v.name()}; }
};

/// A key as Python gives it, a name or a scan code, with the modifiers named.
vh::Key keyOf(const py::object& key, const std::vector<std::string>& modifiers) {
    std::string text;
    for (const auto& m : modifiers) text += m + "+";
    // A bool is an int to Python, but True is no scan code anyone means.
    if (py::isinstance<py::int_>(key) && !PyBool_Check(key.ptr())) {
        const long code = key.cast<long>();
        if (code < 0 || code > 0xFF) throw py::value_error("scan code " + std::to_string(code) + " is not in 0..0xFF");
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02lX", code);
        text += hex;
    } else if (py::isinstance<py::str>(key)) {
        text += key.cast<std::string>();
    } else {
        throw py::type_error("key: a key name (str) or a scan code (int), not " + typeName(key));
    }
    try {
        return vh::Key::parse(text);
    } catch (const vh::Error&) {
        throw py::value_error("unknown key '" + text + "' (a key name or scan code, with Ctrl+, Shift+ or Alt+)");
    }
}

int groupOf(const py::object& group) {
    int n = -1;
    if (py::isinstance<py::int_>(group) && !PyBool_Check(group.ptr()))
        n = group.cast<int>();
    else if (py::isinstance<py::str>(group))
        n = vh::thrusterGroupNumber(group.cast<std::string>());
    else
        throw py::type_error("group: a thruster group name (str) or number (int), not " + typeName(group));
    if (n < 0 || vh::thrusterGroupNumber(std::to_string(n)) < 0)
        throw py::value_error("unknown thruster group '" + py::str(group).cast<std::string>() + "'");
    return n;
}

PyRun run(PyHost& self, double until, double dt, double warp, const vh::Script* script, bool trace) {
    vh::Host& host = self.host();
    // As `vesselhost run --until` refuses it: a run that would end before it starts is a mistake.
    if (std::isfinite(until) && until < host.simTime())
        throw py::value_error("until=" + vh::numberText(until) + " is before the host's time " +
                              vh::numberText(host.simTime()) + " s: nothing would run");
    vh::RunOptions o;
    o.until = until;
    o.dt = dt;
    o.warp = warp;
    static const vh::Script none;
    std::optional<PyTrace> kept;
    if (trace) kept.emplace();
    SignalWatch signals(host);
    bool interrupted = false;
    vh::RunControl control;
    control.trace = kept ? &kept->trace : nullptr;
    control.interrupted = [&] { return interrupted = signals.raised(); };
    PyRun r;
    r.startTime = host.simTime();
    boundedMemory(*self.box, [&] {
        Released free(*self.box);
        r.summary = host.run(script ? *script : none, o, control);
    });
    if (interrupted) throw py::error_already_set();
    r.trace = kept ? py::cast(std::move(*kept)) : py::none();
    return r;
}

void step(PyHost& self, double dt, std::size_t steps) {
    vh::Host& host = self.host();
    const std::size_t most = host.limits().maxSteps;
    if (steps > most)
        throw py::value_error(std::to_string(steps) + " steps, more than the " + std::to_string(most) +
                              " allowed (max_steps)");
    SignalWatch signals(host);
    bool interrupted = false;
    boundedMemory(*self.box, [&] {
        Released free(*self.box);
        for (std::size_t i = 0; i < steps && !interrupted; ++i) {
            host.step(dt);
            interrupted = signals.raised();
        }
    });
    if (interrupted) throw py::error_already_set();
}

py::list calls(const vh::Host& host, std::optional<int> vessel) {
    const py::object loads = py::module_::import("json").attr("loads");
    py::list out;
    for (const auto& json : host.callsAsJson(vessel)) out.append(loads(json));
    return out;
}

}  // namespace

PYBIND11_MODULE(vesselhost, m) {
    m.doc() = "The headless vessel host: load vessel modules, fly them, read their state and traces";
    m.attr("__version__") = "0.1";

    // The host's errors keep their messages; bad scenario and script input are kinds of HostError,
    // and so is every other failure the host reports (a module that threw, a file it could not
    // write). Translators registered later are tried first: the host's own kinds come after this.
    const auto& hostError = py::register_exception<vh::Error>(m, "HostError", PyExc_RuntimeError);
    hostErrorType = hostError.ptr();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const py::builtin_exception&) {
            throw;  // ValueError, TypeError... as raised
        } catch (const std::runtime_error& e) {
            PyErr_SetString(hostErrorType, e.what());
        }
    });
    py::register_exception<vh::ScenarioError>(m, "ScenarioError", hostError.ptr());
    py::register_exception<vh::ScriptError>(m, "ScriptError", hostError.ptr());
    // A value the host refused before doing anything (a negative step, a run too long) is Python's
    // ValueError, as a bad argument is.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const vh::ArgumentError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    // What the system refused of a file the host reads or writes: an OSError with errno and
    // file name, and a HostError all the same.
    fileErrorType =
        PyErr_NewException("vesselhost.FileError", py::make_tuple(py::handle(PyExc_OSError), hostError).ptr(), nullptr);
    m.attr("FileError") = py::reinterpret_borrow<py::object>(fileErrorType);

    py::class_<vh::Script>(m, "Script", "A parsed script of timed keys, thrust, saves and stops")
        .def_property_readonly("file", &vh::Script::file)
        .def_property_readonly("events", &vh::Script::eventCount, "number of events")
        .def_property_readonly("last_time", &vh::Script::lastTime);
    m.def("parse_script", &vh::Script::parse, py::arg("text"), py::arg("file") = "<script>",
          "Parses script text; `file` names it in errors");
    m.def(
        "read_script", [](const fs::path& p) { return vh::Script::read(p); }, py::arg("file"), "Reads a script file");
    m.def(
        "scan_code",
        [](const std::string& name) {
            const int code = vh::scanCode(name);
            if (code < 0) throw py::key_error("no key named " + vh::quotedText(name));
            return code;
        },
        py::arg("name"), "Scan code of a key name; KeyError for a name that is no key");

    py::class_<PyTrace>(
        m, "Trace",
        "A run's trace: one row per sample, time first, then each vessel's columns as `vesselhost run --trace` "
        "writes them (rates, attitude, position x y z [m], velocity vx vy vz [m/s], "
        "propellant, animations); columns as numpy views")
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
        .def(
            "__iter__", [](const py::object& self) { return traceArray(self).attr("__iter__")(); },
            "the rows in order, each a read-only array")
        .def("__contains__", [](const PyTrace& t, const std::string& c) { return t.trace.hasColumn(c); })
        .def("__repr__", [](const PyTrace& t) {
            return "<vesselhost.Trace " + std::to_string(t.trace.rows()) + " rows, " +
                   std::to_string(t.trace.columns().size()) + " columns>";
        });
    m.def(
        "read_csv",
        [](const fs::path& p) {
            return withFile(p, false, [&] {
                py::gil_scoped_release free;
                return PyTrace{vh::Trace::readCsv(p)};
            });
        },
        py::arg("file"), "Reads a trace that `vesselhost run --trace` wrote");

    py::class_<PyRun>(m, "Run", "What a scripted run did")
        .def_property_readonly("steps", [](const PyRun& r) { return r.summary.steps; })
        .def_readonly("start_time", &PyRun::startTime)
        .def_property_readonly("end_time", [](const PyRun& r) { return r.summary.endTime; })
        .def_property_readonly("stopped", [](const PyRun& r) { return r.summary.stopped; })
        .def_property_readonly("keys_sent", [](const PyRun& r) { return r.summary.keysSent; })
        .def_property_readonly("keys_taken", [](const PyRun& r) { return r.summary.keysTaken; })
        .def_property_readonly("snapshots", [](const PyRun& r) { return r.summary.snapshots; })
        .def_readonly("trace", &PyRun::trace)
        .def("__repr__", [](const PyRun& r) {
            return "<vesselhost.Run " + std::to_string(r.summary.steps) + " steps, t = " + vh::numberText(r.startTime) +
                   " to " + vh::numberText(r.summary.endTime) + " s>";
        });

    py::class_<PyModule>(m, "Module", "A vessel module loaded into a host")
        .def_property_readonly("name", [](const PyModule& mod) { return mod.get().name; })
        .def_property_readonly("path", [](const PyModule& mod) { return mod.get().path; })
        .def_property_readonly("version", [](const PyModule& mod) { return mod.get().version; });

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
                const auto q = v.get().attitude();
                return py::array_t<double>(4, q.data());
            },
            "quaternion w, x, y, z")
        .def_property_readonly(
            "mass", [](const PyVessel& v) { return v.get().mass(); }, "[kg]")
        .def_property_readonly(
            "propellant", [](const PyVessel& v) { return v.get().propellantMasses(); },
            "[kg] of each resource, in creation order")
        .def_property_readonly(
            "animations",
            [](const PyVessel& pv) {
                const vh::Vessel& v = pv.get();
                const auto names = v.animationNames();
                py::dict d;
                for (std::size_t i = 0; i < names.size(); ++i)
                    d[py::str(names[i])] = v.animationState(static_cast<UINT>(i));
                return d;
            },
            "animation states by name, named as in the class config")
        .def(
            "key",
            [](const PyVessel& pv, const py::object& key, bool pressed, const std::vector<std::string>& modifiers) {
                const vh::Vessel& v = pv.get();
                const vh::Key k = keyOf(key, modifiers);
                return v.key(k.code, pressed, k.modifiers);
            },
            py::arg("key"), py::arg("pressed") = true, py::arg("modifiers") = std::vector<std::string>{},
            "Sends a key: a name ('K', 'Ctrl+M') or scan code; returns what the vessel's callback returned, "
            "1 when it took the key")
        .def(
            "set_thrust",
            [](const PyVessel& pv, const py::object& group, double level) {
                if (!(level >= 0 && level <= 1)) throw py::value_error("thrust level must be in 0..1");
                const vh::Vessel& v = pv.get();
                if (!v.setThrusterGroupLevel(static_cast<THGROUP_TYPE>(groupOf(group)), level))
                    throw vh::Error("vessel '" + v.name() + "' has no thruster group " +
                                    py::str(group).cast<std::string>());
            },
            py::arg("group"), py::arg("level"), "Sets a thruster group ('main', 'pitchup', or its number) to 0..1")
        .def("cut_thrusters", [](const PyVessel& v) { v.get().cutThrusters(); })
        .def(
            "save_state", [](const PyVessel& pv) { return pv.get().saveState(); },
            "The vessel's scenario lines as it saves them")
        .def("__repr__",
             [](const PyVessel& v) {
                 return "<vesselhost.Vessel " + vh::quotedText(v.name) + " serial " +
                        std::to_string(v.vessel.serial()) + ">";
             })
        // The same vessel of the same host, however it was reached.
        .def(
            "__eq__",
            [](const PyVessel& a, const py::object& b) {
                return py::isinstance<PyVessel>(b) && a.box == b.cast<const PyVessel&>().box &&
                       a.vessel.serial() == b.cast<const PyVessel&>().vessel.serial();
            },
            py::is_operator())
        .def("__hash__", [](const PyVessel& v) {
            return py::hash(py::make_tuple(reinterpret_cast<std::uintptr_t>(v.box.get()), v.vessel.serial()));
        });

    py::class_<PyHost>(m, "Host", "A headless host; ends with close() or at the end of a with block")
        .def(py::init([](std::optional<fs::path> addon, std::vector<fs::path> modules, bool dynamics, bool recordCalls,
                         double startMjd, std::size_t maxSteps, std::size_t maxVessels) {
                 PyHost h;
                 vh::Options o;
                 o.dynamics = dynamics;
                 o.recordCalls = recordCalls;
                 o.startMjd = startMjd;
                 h.box->host = std::make_unique<vh::Host>(o);
                 h.box->limits = vh::Limits{maxSteps, maxVessels};
                 h.box->host->setLimits(h.box->limits);
                 h.box->moduleDirs = std::move(modules);
                 h.box->addon = std::move(addon);
                 return h;
             }),
             py::kw_only(), py::arg("addon") = py::none(), py::arg("modules") = std::vector<fs::path>{},
             py::arg("dynamics") = true, py::arg("record_calls") = false, py::arg("start_mjd") = 60000.0,
             py::arg("max_steps") = vh::Limits{}.maxSteps, py::arg("max_vessels") = vh::Limits{}.maxVessels,
             "addon: add-on tree (Config/, Modules/); modules: folders searched for modules first; record_calls: "
             "keep the history calls() returns, which grows with every step; max_steps: most steps of one run() or "
             "step(); max_vessels: most vessels the host may have (both as the command line's defaults)")
        .def(
            "close",
            [](PyHost& h) {
                (void)h.host();  // not while another thread works on it
                h.box->host.reset();
            },
            "Ends the host: destroys its vessels, unloads its modules")
        .def("__enter__", [](const py::object& self) { return self; })
        .def("__exit__",
             [](PyHost& h, const py::args&) {
                 if (h.box->host) (void)h.host();
                 h.box->host.reset();
             })
        .def("__repr__",
             [](const PyHost& h) {
                 if (!h.box->host) return std::string("<vesselhost.Host closed>");
                 if (h.box->busy) return std::string("<vesselhost.Host busy>");
                 const vh::Host& host = *h.box->host;
                 const std::size_t n = host.vessels().size();
                 return "<vesselhost.Host t = " + vh::numberText(host.simTime()) + " s, " + std::to_string(n) +
                        (n == 1 ? " vessel>" : " vessels>");
             })
        .def_property_readonly("closed", [](const PyHost& h) { return !h.box->host; })
        .def_property_readonly(
            "max_steps", [](const PyHost& h) { return h.box->limits.maxSteps; }, "most steps of one run() or step()")
        .def_property_readonly(
            "max_vessels", [](const PyHost& h) { return h.box->limits.maxVessels; }, "most vessels the host may have")
        .def(
            "load_module",
            [](PyHost& h, const fs::path& file) {
                vh::Host& host = h.host();
                Released free(*h.box);
                return PyModule{h.box, host.loadModule(file)};
            },
            py::arg("file"))
        .def(
            "create_vessel",
            [](PyHost& h, const std::string& name, const std::string& cls,
               std::optional<std::vector<std::string>> state) {
                vh::Host& host = h.host();
                useTree(*h.box);
                Released free(*h.box);
                return h.wrap(state ? host.createVessel(cls, name, *state) : host.createVessel(cls, name));
            },
            py::arg("name"), py::arg("class_name"), py::arg("state") = py::none(),
            "Creates a vessel of a class of the add-on tree, optionally from scenario lines")
        .def(
            "create_vessel",
            [](PyHost& h, const std::string& name, const PyModule& mod, std::optional<std::vector<std::string>> state) {
                vh::Host& host = h.host();
                const vh::Module& module = mod.get();
                if (mod.box != h.box) throw vh::Error("module " + module.name + " is another host's");
                Released free(*h.box);
                return h.wrap(state ? host.createVessel(module, name, *state) : host.createVessel(module, name));
            },
            py::arg("name"), py::arg("module"), py::arg("state") = py::none(),
            "Creates a vessel of a loaded module, optionally from scenario lines")
        .def(
            "destroy_vessel",
            [](PyHost& h, const PyVessel& v) {
                const vh::Vessel& vessel = v.get();
                vh::Host& host = h.host();
                if (v.box == h.box) host.destroyVessel(vessel);  // another host's vessel is not this one's to end
            },
            py::arg("vessel"))
        .def(
            "load_scenario",
            [](PyHost& h, const std::string& text, const std::string& file) {
                vh::Host& host = h.host();
                useTree(*h.box);
                Released free(*h.box);
                host.loadScenario(text, file);
            },
            py::arg("text"), py::arg("file") = "<scenario>", "Creates the vessels of scenario text")
        .def(
            "load_scenario_file",
            [](PyHost& h, const fs::path& file) {
                vh::Host& host = h.host();
                useTree(*h.box);
                Released free(*h.box);
                host.loadScenarioFile(file);
            },
            py::arg("file"), "Creates the vessels of a scenario file; its own add-on tree unless the host has one")
        .def(
            "save",
            [](PyHost& h) {
                vh::Host& host = h.host();
                Released free(*h.box);
                return host.saveScenario();
            },
            "The scenario as it stands, as text")
        .def(
            "save_file",
            [](PyHost& h, const fs::path& file) {
                vh::Host& host = h.host();
                withFile(file, true, [&] {
                    Released free(*h.box);
                    host.saveScenarioFile(file);
                });
            },
            py::arg("file"), "Saves the scenario as it stands (atomically)")
        .def("step", &step, py::arg("dt") = 1.0 / 60, py::arg("steps") = 1,
             "Takes `steps` steps of `dt` seconds; Ctrl+C stops it after a whole step")
        .def(
            "run",
            [](PyHost& h, double until, double dt, double warp, const vh::Script* script, bool trace) {
                return run(h, until, dt, warp, script, trace);
            },
            py::kw_only(), py::arg("until"), py::arg("dt") = 1.0 / 60, py::arg("warp") = 1.0,
            py::arg("script") = nullptr, py::arg("trace") = true,
            "Runs to simulation time `until` as `vesselhost run` does, keeping a trace of every step; Ctrl+C stops it "
            "after a whole step")
        .def_property_readonly(
            "time", [](const PyHost& h) { return h.host().simTime(); }, "[s] simulation time")
        .def_property_readonly("mjd", [](const PyHost& h) { return h.host().mjd(); })
        .def_property_readonly("steps", [](const PyHost& h) { return h.host().stepCount(); })
        .def_property_readonly("vessels",
                               [](const PyHost& h) {
                                   std::vector<PyVessel> out;
                                   for (const auto& v : h.host().vessels()) out.push_back(h.wrap(v));
                                   return out;
                               })
        .def(
            "vessel", [](const PyHost& h, const std::string& name) { return h.wrap(h.host().vessel(name)); },
            py::arg("name"))
        .def(
            "calls", [](const PyHost& h, std::optional<int> vessel) { return calls(h.host(), vessel); },
            py::arg("vessel") = py::none(),
            "The host-call history as dicts, optionally of one vessel serial; empty unless the host was made with "
            "record_calls=True")
        .def("clear_calls", [](PyHost& h) { h.host().clearCalls(); })
        .def(
            "misuse",
            [](const PyHost& h) {
                py::list out;
                for (const auto& n : h.host().misuseNotes()) {
                    py::dict d;
                    d["vessel"] = n.vessel;
                    d["vessel_name"] = n.vesselName;
                    d["call"] = n.call;
                    d["message"] = n.message;
                    d["step"] = n.step;
                    d["time"] = n.time;
                    out.append(d);
                }
                return out;
            },
            "The module calls the host refused, as dicts, in order; kept whether or not calls are recorded");
}
