// vesselhost: fly and check vessel modules without the simulator.
// GCC 12 at -O2 (the Windows build) takes a vector of CLI11's option names, inlined into
// main(), for one that may hold a null pointer, which it cannot; the warning is false here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <CLI/CLI.hpp>
#if VESSELHOST_PICTURES
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#endif

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string_view>

#if VESSELHOST_BATCH
#include "cli/batch_command.h"
#endif
#include "cli/commands.h"
#include "core/crash.h"
#include "formats/quoted_word.h"
#if VESSELHOST_PICTURES
#include "cli/export.h"
#endif

namespace {

constexpr const char* kVersion = VESSELHOST_VERSION_TEXT;

/// Frees cairo's and fontconfig's process-wide caches when the program ends, so that a leak
/// checker sees only what the program itself kept.
struct FontCaches {
    FontCaches() = default;
    FontCaches(const FontCaches&) = delete;
    FontCaches& operator=(const FontCaches&) = delete;
    ~FontCaches() {
#if VESSELHOST_PICTURES
        cairo_debug_reset_static_data();
        FcFini();
#endif
    }
};

/// Standard error with the program's warnings in yellow and its errors in red, a line at a time;
/// what others write there (a module, say) passes as it is. Only for a terminal, and not when
/// NO_COLOR is set, so that pipes, logs and tests read plain text.
class ColouredErrors : public std::streambuf {
public:
    ColouredErrors() : plain_(std::cerr.rdbuf()) {}
    ColouredErrors(const ColouredErrors&) = delete;
    ColouredErrors& operator=(const ColouredErrors&) = delete;
    ~ColouredErrors() override {
        if (!line_.empty()) plain_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
        plain_->pubsync();
    }
    /// Whether standard error should get colours. Not on Windows, whose console shows the escapes
    /// as text unless asked otherwise.
    static bool wanted() {
#if defined(_WIN32)
        return false;
#else
        const char* noColor = std::getenv("NO_COLOR");
        return vh::cli::stderrIsTerminal() && (noColor == nullptr || *noColor == '\0');
#endif
    }
    std::streambuf* plain() const { return plain_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        line_ += traits_type::to_char_type(c);
        if (line_.back() == '\n') writeLine();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
        return n;
    }
    // std::cerr flushes after every insertion; a line goes out once it is whole.
    int sync() override { return 0; }

private:
    void writeLine() {
        constexpr std::string_view kProgram = "vesselhost: ", kWarning = "vesselhost: warning: ";
        const std::string_view text(line_);
        const char* colour = text.rfind(kWarning, 0) == 0   ? "\033[33m"
                             : text.rfind(kProgram, 0) == 0 ? "\033[31m"
                                                            : nullptr;
        if (colour) plain_->sputn(colour, 5);
        plain_->sputn(line_.data(), static_cast<std::streamsize>(line_.size() - 1));
        if (colour) plain_->sputn("\033[0m", 4);
        plain_->sputc('\n');
        plain_->pubsync();
        line_.clear();
    }

    std::streambuf* plain_;
    std::string line_;
};

/// What each command's --help ends with: how it is used, and what its exit codes mean.
const std::map<std::string, std::string>& footers() {
    static const std::map<std::string, std::string> text{
        {"run",
         "Examples:\n"
         "  vesselhost run demo.scn --script demo.script --save flown.scn\n"
         "  vesselhost run demo.scn --until 60 --trace flown.csv --json -\n"
         "Exit codes: 0 success; 1 a run that failed (or any warning or misuse with --strict); 2 bad input, "
         "found before the first step; 130, 143, 129, 141 ended by SIGINT, SIGTERM, SIGHUP, SIGPIPE."},
        {"render",
         "Examples:\n"
         "  vesselhost render demo.scn --view all\n"
         "  vesselhost render demo.scn --state ARRAYS=1 -o deployed.png\n"
         "  vesselhost render demo.scn --sheet ARRAYS -o arrays.png\n"
         "Exit codes: 0 drawn; 1 failed; 2 bad input (and in a build without pictures)."},
        {"check",
         "MODULE is loaded and run with your rights, wherever it lies: it can do whatever you can, so check only "
         "modules you trust.\n"
         "Examples:\n"
         "  vesselhost check Modules/QELT_Tessaron.so --roundtrip\n"
         "  vesselhost check Beacon.so --json --strict\n"
         "  vesselhost check Beacon.so --fuzz 10000 --seed 42\n"
         "Exit codes: 0 no misuse; 1 misuse of the host interface, a module that crashed, a round trip that "
         "changed a block, a FAILED check (the fuzz's too), or with --strict a warning; 2 bad input."},
        {"diff",
         "Examples:\n"
         "  vesselhost diff before.scn after.scn\n"
         "  vesselhost diff before.scn after.scn --tol 1e-9 --json\n"
         "Exit codes: 0 the same; 1 different; 2 bad input, or a --json file that cannot be written."},
        {"export",
         "Examples:\n"
         "  vesselhost export demo.scn -o probe.glb\n"
         "  vesselhost export demo.scn -o probe.gltf --vessel Tessaron-1\n"
         "Exit codes: 0 written; 1 failed; 2 bad input."},
        {"batch",
         "Examples:\n"
         "  vesselhost batch sweep.json -o spin --run -j 4\n"
         "  vesselhost batch a.scn b.scn -o two --until 60 --run\n"
         "Exit codes: 0 every run succeeded; 1 any did not; 2 bad input; 130, 143, 129 --run ended by SIGINT, "
         "SIGTERM, SIGHUP."},
    };
    return text;
}

/// `vesselhost help [CMD]`: the help of the program or of one command, as --help prints it.
int helpFor(CLI::App& app, const std::vector<vh::cli::Command>& commands, int argc, char** argv) {
    if (argc == 2) {
        app.name(argv[0]);  // as parsing --help names it
        std::cout << app.help();
        return vh::cli::kExitOk;
    }
    std::string names;
    for (const auto& c : commands) {
        if (argc == 3 && c.app->get_name() == argv[2]) {
            std::cout << c.app->help(argv[0]);
            return vh::cli::kExitOk;
        }
        names += (names.empty() ? "" : ", ") + c.app->get_name();
    }
    if (argc > 3) {
        std::cerr << "vesselhost: help takes one command (" << names << ")\n";
    } else {
        std::cerr << "vesselhost: unknown command '" << argv[2] << "' (" << names << ")\n";
    }
    return vh::cli::kExitBadInput;
}

/// What CLI11 says of words a command does not take ("The following argument was not
/// expected: --jsn"), in the words of the tool's other faults: the first of them, quoted, as an
/// unknown option (with the nearest of the command's options) or an argument too many; the
/// first option among them when there is one.
std::string extraArgument(const CLI::App& command, const std::string& what) {
    const auto colon = what.find(": ");
    if (colon == std::string::npos) return what;
    // CLI11 lists the words last first; an option among them tells the most.
    std::istringstream words(what.substr(colon + 2));
    std::string word;
    for (std::string w; words >> w;)
        if (word.empty() || word.rfind('-', 0) != 0 || w.rfind('-', 0) == 0) word = w;
    if (word.rfind('-', 0) != 0) return "unexpected argument " + vh::quotedWord(word) + " to " + command.get_name();
    std::vector<std::string> names;
    for (const auto* o : command.get_options())
        for (const auto& n : o->get_lnames()) names.push_back("--" + n);
    const std::string nearest = vh::cli::nearestName(word, names);
    return "unknown option " + vh::quotedWord(word) + (nearest.empty() ? "" : ", did you mean " + nearest + "?");
}

/// The one line for a command line that does not parse; --help has the rest.
std::string parseErrorLine(const CLI::App& app, const std::vector<vh::cli::Command>& commands, const CLI::ParseError& e,
                           int argc, char** argv) {
    std::string names;
    bool given = false;
    for (const auto& c : commands) {
        names += (names.empty() ? "" : ", ") + c.app->get_name();
        given = given || app.got_subcommand(c.app);
    }
    if (argc > 1 && !given && argv[1][0] != '-')
        return std::string("unknown command '") + argv[1] + "' (" + names + ")";
    // Before any command only --help and --version are options; CLI11 would ask for a command.
    if (argc > 1 && !given) return std::string("unknown option '") + argv[1] + "'";
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        for (const auto& c : commands)
            if (app.got_subcommand(c.app)) return extraArgument(*c.app, e.what());
    }
    return e.what();
}

/// Every command, added to `app` in the order --help lists them.
std::vector<vh::cli::Command> allCommands(CLI::App& app) {
    std::vector<vh::cli::Command> commands{vh::cli::addRunCommand(app), vh::cli::addRenderCommand(app),
                                           vh::cli::addCheckCommand(app), vh::cli::addDiffCommand(app)};
#if VESSELHOST_BATCH
    // Jobs run the vesselhost beside this one; where that folder is unknown, the one in the
    // current folder, as they always have.
    const vh::BatchCommand batch =
        vh::addBatchCommand(app, vh::cli::selfDir().value_or(std::filesystem::current_path()));
    commands.push_back({batch.app, batch.run});
#endif
#if VESSELHOST_PICTURES
    auto exportCmd = std::make_shared<vh::ExportCommand>(
        app, [](const std::string&, const std::string& addon, const std::vector<std::string>& dirs) {
            return vh::cli::treeFor(addon, dirs);
        });
    commands.push_back({exportCmd->app(), [exportCmd] { return exportCmd->run(); }});
#endif
    return commands;
}

/// Parses the command line and runs the command it names.
int runCommandLine(int argc, char** argv) {
    const FontCaches caches;
    // An interrupted or crashed run leaves no temporary file behind and says what ended it.
    vh::handleDeadlySignals("vesselhost");
    CLI::App app{"vesselhost: a headless host that loads, flies and checks vessel modules"};
    app.require_subcommand(1);
    // The same options everywhere: on Windows CLI11 would otherwise take a path beginning with
    // a slash for an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", kVersion);

    const std::vector<vh::cli::Command> commands = allCommands(app);
    for (const auto& c : commands) {
        c.app->set_version_flag("--version", kVersion);
        if (const auto f = footers().find(c.app->get_name()); f != footers().end()) c.app->footer(f->second + "\n");
    }
    app.footer("vesselhost help CMD (or vesselhost CMD --help) shows the options of one command.\n");
    if (argc > 1 && std::string_view(argv[1]) == "help") return helpFor(app, commands, argc, argv);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const vh::cli::BadValue& e) {
        std::cerr << "vesselhost: " << e.what() << "\n";  // says all there is to say of the value
        return vh::cli::kExitBadInput;
    } catch (const CLI::ParseError& e) {
        std::cerr << "vesselhost: " << parseErrorLine(app, commands, e, argc, argv) << " (see --help)\n";
        return vh::cli::kExitBadInput;
    }
    try {
        for (const auto& c : commands)
            if (*c.app) return c.run();
    } catch (const std::exception& e) {
        std::cerr << "vesselhost: " << vh::cli::messageOf(e) << "\n";
        return vh::cli::exitCodeOf(e);
    }
    return vh::cli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<ColouredErrors> coloured;
    if (ColouredErrors::wanted()) {
        coloured.emplace();
        std::cerr.rdbuf(&*coloured);
    }
    // What escapes the commands' own handling (no memory for the command line, say) is one line
    // and a failed run, not an abort.
    int status = vh::cli::kExitRunFailed;
    try {
        status = runCommandLine(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "vesselhost: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "vesselhost: unknown error\n";
    }
    if (coloured) std::cerr.rdbuf(coloured->plain());
    return status;
}
