/*
 * Gives the host's tests the paths of the built binaries, a resolver from the probe's class to its
 * module, and a reading of the probe's mechanisms. That reading saves the vessel through the host,
 * parses each known line and adds the state its animation has at that moment.
 */
#include "test_support.h"

#include <sstream>

namespace vh::test {

std::filesystem::path modulePath() { return TESSARON_MODULE_PATH; }
std::filesystem::path soundLibraryPath() { return TESSARON_SOUND_PATH; }
std::filesystem::path lackingSoundLibraryPath() { return TESSARON_LACKING_SOUND_PATH; }
std::filesystem::path sourceDir() { return TESSARON_SOURCE_DIR; }

Host::ModuleResolver probeModule() {
    return [](const std::string& cls) {
        if (cls != "QELT_Tessaron") throw HostError("no module for class " + cls);
        return modulePath();
    };
}

}  // namespace vh::test

namespace vh::test {

std::map<std::string, Mechanism> mechanisms(Host& host, Vessel& v) {
    const std::map<std::string, unsigned> anims{
        {"MAG", kAnimMag}, {"ARRAYS", kAnimArrays}, {"ARRAYSROT", kAnimArraysRot}};
    std::map<std::string, Mechanism> out;
    for (const auto& line : host.saveState(v)) {
        std::istringstream in(line);
        // Keeps the decimal point whatever global locale a test has switched to.
        in.imbue(std::locale::classic());
        std::string key;
        Mechanism m;
        in >> key >> m.status >> m.saved;
        const auto it = anims.find(key);
        // Lines with other keys are no mechanisms and are passed over.
        if (it == anims.end()) continue;
        m.posed = v.animationState(it->second);
        out[key] = m;
    }
    // A probe that stopped saving a mechanism must not pass a test that looks only at what it saved.
    for (const auto& [key, anim] : anims)
        if (!out.count(key)) ADD_FAILURE() << v.name() << " saved no " << key << " line";
    return out;
}

}  // namespace vh::test
