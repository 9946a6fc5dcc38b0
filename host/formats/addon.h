// The add-on tree the host reads, laid out as a simulator expects it:
//
//   Config/Vessels/CLASS.cfg     class config: "key = value" lines
//   Modules/MODULE.so (.dll)     vessel modules
//   Meshes/MESH.msh              meshes
//   Scenarios/*.scn              scenarios
//
// A class config names the module that implements the class ("Module = QELT_Tessaron"), and
// may name its mesh and, for traces and plots, its animations in creation order
// ("Animations = MAG ARRAYS ARRAYSROT").
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vh {

/// What a class config says.
struct ClassConfig {
    std::filesystem::path file;               //!< where it was read from
    std::string className;                    //!< the class it describes
    std::string declaredClass;                //!< what its ClassName line says, or empty
    std::string module;                       //!< module name, without folder or suffix
    std::string mesh;                         //!< mesh name, or empty
    std::vector<std::string> animationNames;  //!< names of the class's animations, in creation order
    /// Every "key = value" line, in file order, the keys above among them: what the class's own
    /// module may read by key.
    std::vector<std::pair<std::string, std::string>> items;
};

/// Whether `name` can name a class, module or mesh: letters, digits, '_', '-' and '.', not
/// beginning with '.', so that it can never point outside its folder.
bool isPlainName(const std::string& name);

/// [bytes] Largest class config a reader accepts: a few dozen lines are the most one holds.
inline constexpr std::size_t kMaxClassConfigBytes = std::size_t{1} << 20;

/// Reads a class config; throws HostError naming the file and line. A key given twice is refused.
ClassConfig readClassConfig(const std::filesystem::path& file, const std::string& className);
/// Parses the text of a class config; `file` names it in errors and in the result.
ClassConfig parseClassConfig(std::string_view text, const std::filesystem::path& file, const std::string& className);

/// File name suffix of loadable modules on this platform (".so" or ".dll").
const char* moduleSuffix();

/// An add-on tree, with extra folders searched for modules first (a build tree, say).
class AddonTree {
public:
    /// `unsearched`, when not empty, says which folder could not be searched and why; a module
    /// that is not found is reported with it.
    AddonTree(std::filesystem::path root, std::vector<std::filesystem::path> moduleDirs = {},
              std::string unsearched = {});

    const std::filesystem::path& root() const { return root_; }  //!< the tree's top folder
    /// The class config of `className`; throws HostError when there is none or it is bad.
    ClassConfig classConfig(const std::string& className) const;
    /// The module file that implements `className`; throws HostError when none is found.
    std::filesystem::path moduleFor(const std::string& className) const;
    /// The mesh file of a mesh name, which need not exist.
    std::filesystem::path meshFile(const std::string& mesh) const;

private:
    std::filesystem::path root_;
    std::vector<std::filesystem::path> moduleDirs_;
    std::string unsearched_;  //!< a folder left out of the search and why, or empty
};

/// What is said of a search that could not look beside the program.
inline constexpr const char* kUnknownProgramFolder = "the program's own folder is unknown";

/// The environment variable that names the add-on tree when no --addon does.
inline constexpr const char* kAddonVariable = "VESSELHOST_ADDON";

/// The add-on tree module code may be loaded from, the first of: `given` (the user's --addon),
/// the folder that VESSELHOST_ADDON names, and the installed default, the folder above
/// `programDir` (where `cmake --install` puts bin/ beside Config/ and Modules/), which there is
/// not when the program's folder is unknown. A scenario's own folder is never one: running a
/// scenario must not run whatever library lies beside it. Throws HostError when none of them is
/// an add-on tree.
std::filesystem::path trustedAddonRoot(const std::string& given,
                                       const std::optional<std::filesystem::path>& programDir);

/// The tree trustedAddonRoot chooses, searching `moduleDirs` for modules first, then `programDir`
/// (where a build tree keeps them). When the program's folder is unknown nothing is searched in
/// its stead, and a module that is not found is reported with that.
AddonTree trustedAddonTree(const std::string& given, std::vector<std::filesystem::path> moduleDirs,
                           const std::optional<std::filesystem::path>& programDir);

}  // namespace vh
