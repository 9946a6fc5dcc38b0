// The glTF export against the host's own pose of the probe: a small player reads the document
// back, samples an animation and moves every group's vertices by its node transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "gltf/gltf.h"
#include "physics/quat.h"
#include "test_support.h"

namespace vh::gltf {
namespace {

using json = nlohmann::json;

// One vertex further off than this fails a check, since only the worst distance of a mesh is
// compared with it. The document stores positions as floats, whose rounding near 1 m is about 6e-8
// m, so the bound leaves room for that.
constexpr double kToleranceM = 1e-6;  // [m] on every vertex

/// Reads float accessors of a document whose buffer is `bin`, and plays its animations.
class Player {
public:
    // Byte offsets follow the GLB layout: a 12-byte header, then each chunk as length, type and
    // data. With a JSON chunk of 100 bytes, its text starts at 20, the length of the binary chunk
    // is at 120 and its data at 128. Both lengths count the padding; the spaces after the JSON are
    // whitespace to the parser.
    explicit Player(const std::string& glb) {
        std::uint32_t jsonLength = 0, binLength = 0;
        std::memcpy(&jsonLength, glb.data() + 12, 4);
        j_ = json::parse(glb.substr(20, jsonLength));
        std::memcpy(&binLength, glb.data() + 20 + jsonLength, 4);
        bin_ = glb.substr(28 + jsonLength, binLength);
    }

    const json& doc() const { return j_; }

    // Takes the elements as 32-bit floats without looking at componentType, so it must not be
    // given an index accessor. The result is flat: two VEC3 elements come back as six numbers.
    std::vector<double> floats(int accessor) const {
        const json& a = j_["accessors"][static_cast<std::size_t>(accessor)];
        const json& v = j_["bufferViews"][a["bufferView"].get<std::size_t>()];
        const std::size_t width = a["type"] == "SCALAR" ? 1 : a["type"] == "VEC3" ? 3 : 4;
        std::vector<float> out(a["count"].get<std::size_t>() * width);
        std::memcpy(out.data(), bin_.data() + v["byteOffset"].get<std::size_t>(), out.size() * sizeof(float));
        return {out.begin(), out.end()};
    }

    /// World transform of every node with animation `name` at time `t` (none: the rest pose).
    std::vector<Affine> world(const std::string& name, double t) const {
        // Starts from the rest pose, lets the channels of the animation overwrite single nodes,
        // then chains the local transforms from the scene's roots down. A node without a channel
        // keeps its rest transform.
        std::vector<Vec3> translation;
        std::vector<physics::Quat> rotation;
        for (const json& n : j_["nodes"]) {
            const auto tr = n.value("translation", std::vector<double>{0, 0, 0});
            const auto r = n.value("rotation", std::vector<double>{0, 0, 0, 1});
            translation.push_back({tr[0], tr[1], tr[2]});
            // glTF stores x, y, z, w, while Quat takes w first. The default {0, 0, 0, 1} thus
            // becomes w = 1, no turn.
            rotation.push_back({r[3], r[0], r[1], r[2]});
        }
        // The default matters: build() removes "animations" altogether when there are none.
        for (const json& anim : j_.value("animations", json::array())) {
            if (anim["name"] != name) continue;
            for (const json& ch : anim["channels"]) {
                const json& s = anim["samplers"][ch["sampler"].get<std::size_t>()];
                const auto times = floats(s["input"]);
                const auto values = floats(s["output"]);
                const std::size_t node = ch["target"]["node"];
                if (ch["target"]["path"] == "rotation") {
                    // The sampled value replaces the node's rest rotation and is not combined with
                    // it, so a key has to hold the full turn from state 0.
                    rotation[node] = sample<4>(times, values, t);
                } else {
                    // sample() returns a Quat for either width; for a vector, w is a filler and x,
                    // y, z carry the value.
                    const auto p = sample<3>(times, values, t);
                    translation[node] = {p.x, p.y, p.z};
                }
            }
        }
        std::vector<Affine> local;
        for (std::size_t i = 0; i < translation.size(); ++i)
            local.push_back({physics::toMatrix(rotation[i]), translation[i]});
        // Sized before the walk because place() writes by node index and passes references into
        // this vector down the recursion; growing it there would invalidate them.
        std::vector<Affine> out(local.size());
        for (std::size_t root : j_["scenes"][0]["nodes"]) place(root, Affine::identity(), local, out);
        return out;
    }

private:
    void place(std::size_t node, const Affine& parent, const std::vector<Affine>& local,
               std::vector<Affine>& out) const {
        // The node's own transform acts first, then its parent's. A frame node at -ref under a
        // pivot at ref thus turns a vertex about ref: the vertex moves by -ref, is rotated, and
        // moves back. The parent's entry must be final before its children are placed.
        out[node] = parent * local[node];
        for (std::size_t c : j_["nodes"][node].value("children", std::vector<std::size_t>{}))
            place(c, out[node], local, out);
    }

    /// glTF's LINEAR sampling: lerp for vectors, slerp for rotations, clamped at the ends.
    template <int Width>
    static physics::Quat sample(const std::vector<double>& times, const std::vector<double>& v, double t) {
        // Finds the last key not after t, but stops one short of the end so that k + 1 stays a
        // key. For times 0, 0.5, 1: t = 0.5 gives k = 1 and u = 0, and t = 1 gives k = 1 and u =
        // 1.
        std::size_t k = 0;
        while (k + 2 < times.size() && t >= times[k + 1]) ++k;
        // A single key has no successor to divide by; u = 0 then returns that key.
        double u = times.size() < 2 ? 0.0 : (t - times[k]) / (times[k + 1] - times[k]);
        u = std::clamp(u, 0.0, 1.0);
        auto at = [&](std::size_t i, std::size_t c) { return v[i * Width + c]; };
        // With a single key this is k itself, which keeps the reads below inside the array.
        const std::size_t b = std::min(k + 1, times.size() - 1);
        if (Width == 3)
            return {0, at(k, 0) + (at(b, 0) - at(k, 0)) * u, at(k, 1) + (at(b, 1) - at(k, 1)) * u,
                    at(k, 2) + (at(b, 2) - at(k, 2)) * u};
        physics::Quat qa{at(k, 3), at(k, 0), at(k, 1), at(k, 2)}, qb{at(b, 3), at(b, 0), at(b, 1), at(b, 2)};
        double c = qa.w * qb.w + qa.x * qb.x + qa.y * qb.y + qa.z * qb.z;
        // A quaternion and its negative are the same rotation. Flipping one when the dot product
        // is negative makes the interpolation take the shorter arc.
        if (c < 0) qb = {-qb.w, -qb.x, -qb.y, -qb.z}, c = -c;
        double wa = 1 - u, wb = u;
        // For nearly equal keys sin(th) goes to zero and the division would fail, so the plain
        // linear weights stay in place.
        if (c < 1 - 1e-12) {
            const double th = std::acos(c);
            wa = std::sin((1 - u) * th) / std::sin(th);
            wb = std::sin(u * th) / std::sin(th);
        }
        physics::Quat q{wa * qa.w + wb * qb.w, wa * qa.x + wb * qb.x, wa * qa.y + wb * qb.y, wa * qa.z + wb * qb.z};
        const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        return {q.w / n, q.x / n, q.y / n, q.z / n};
    }

    json j_;
    std::string bin_;
};

/// Largest distance between where the document puts each group's vertices and `expected`.
/// Of a document of several vessels, only the groups of vessel `vessel` count.
double worstVertexError(const Player& p, const std::vector<Affine>& world, const mesh::Mesh& expected,
                        const Affine& vesselToWorld = Affine::identity(), std::size_t vessel = 0) {
    double worst = 0;
    // Guards against an empty comparison: with no group matched, worst would stay 0 and pass for a
    // perfect result.
    std::size_t checked = 0;
    for (std::size_t n = 0; n < p.doc()["nodes"].size(); ++n) {
        const json& node = p.doc()["nodes"][n];
        // The mesh test has to come first, since pivot and frame nodes may have no "extras" to
        // read. A document of one vessel writes no "vessel" entry, so its groups count as vessel
        // 0.
        if (!node.contains("mesh") || node["extras"].value("vessel", std::size_t{0}) != vessel) continue;
        // The index stored at export ties the node to its group; node numbers can't, as the
        // component nodes come before the group nodes.
        const std::size_t g = node["extras"]["group"];
        const json& prim = p.doc()["meshes"][node["mesh"].get<std::size_t>()]["primitives"][0];
        const auto pos = p.floats(prim["attributes"]["POSITION"]);
        for (std::size_t i = 0; i < pos.size() / 3; ++i) {
            const Vec3 got = world[n].apply({pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]});
            // The exporter keeps the vertex order of a group, so vertex i on both sides is the
            // same point.
            worst = std::max(worst, norm(got - vesselToWorld.apply(expected.groups[g].positions[i])));
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
    return worst;
}

class GltfTest : public test::ProbeTest {
protected:
    Vessel& probe = spawn();
    mesh::Mesh mesh = std::get<mesh::Mesh>(mesh::readMesh(test::sourceDir() / "addon/Meshes/QELT_Tessaron.msh"));
    // In the order of the vessel's animations: the tests use an index here for probe.animations
    // too.
    std::vector<std::string> names{"MAG", "ARRAYS", "ARRAYSROT"};

    // Poses by the states the probe has at the moment of the call, so a test must set them first.
    // The member mesh stays unposed.
    mesh::Mesh hostPose() const {
        return mesh::posed(mesh, [this](std::size_t g) { return probe.groupPose(0, static_cast<unsigned>(g)); });
    }
    // Holds pointers to the fixture's probe and mesh, so it must not outlive the fixture. Only
    // group 0 gets a material here, and the run is left empty.
    Content content() const { return {&probe, &mesh, names, {{"body", {0.8, 0.6, 0.3}, {0}}}, {}}; }
};

TEST_F(GltfTest, EachAnimationSampledAtAStatePosesTheMeshAsTheHostDoes) {
    ASSERT_EQ(probe.animations.size(), names.size());
    // Zeroed before build() because the rest pose is taken from these states, and the player moves
    // one animation at a time while the others stay at rest.
    for (auto& a : probe.animations) a.state = 0;
    const Player player(toGlb(build(content())));
    for (std::size_t a = 0; a < names.size(); ++a) {
        for (const double state : {0.0, 0.25, 0.5, 0.55, 1.0}) {
            probe.animations[a].state = state;
            EXPECT_LT(worstVertexError(player, player.world(names[a], state), hostPose()), kToleranceM)
                << names[a] << " at state " << state;
        }
        // Back to 0, where the document holds this animation while the next one plays.
        probe.animations[a].state = 0;
    }
}

TEST_F(GltfTest, TheRestPoseIsThePoseOfTheStatesAtExport) {
    // Deployed arrays turned halfway: the document without animation shows that pose.
    probe.animations[1].state = 1.0;
    // Has to precede build(), which reads the states once to write the rotation of each pivot.
    probe.animations[2].state = 0.5;
    const Player player(toGlb(build(content())));
    EXPECT_LT(worstVertexError(player, player.world("", 0), hostPose()), kToleranceM);
}

TEST_F(GltfTest, TheRunAnimationFollowsPositionAttitudeAndStatesAsFlown) {
    // A made-up flight: each row its own states, place and attitude.
    Content c = content();
    // Attitudes are w first: {cos 0.3, 0, sin 0.3, 0} is a turn of 0.6 rad about y, and {cos 1,
    // sin 1, 0, 0} one of 2 rad about x.
    const std::vector<RunSample> run{
        {10.0, {5, 0, 0}, physics::Quat::identity(), {0, 0, 0}},
        {10.5, {5, 1, 0}, {std::cos(0.3), 0, std::sin(0.3), 0}, {0.2, 0.55, 0}},
        {11.0, {5, 2, 3}, {std::cos(1.0), std::sin(1.0), 0, 0}, {1, 1, 0.25}},
    };
    c.run = run;
    const Player player(toGlb(build(c)));
    for (const RunSample& s : run) {
        for (std::size_t a = 0; a < s.states.size(); ++a) probe.animations[a].state = s.states[a];
        // The exporter measures positions and times from the first sample, so the expectation does
        // too: the last row, flown at {5, 2, 3} and 11.0 s, is looked for at {0, 2, 3} and 1.0 s.
        const Affine vesselToWorld{physics::toMatrix(s.attitude), s.position - run.front().position};
        EXPECT_LT(worstVertexError(player, player.world(std::string(kRunAnimation), s.time - run.front().time),
                                   hostPose(), vesselToWorld),
                  kToleranceM)
            << "t = " << s.time;
    }
}

TEST_F(GltfTest, EveryVesselOfAFleetHasMeshesOfItsOwnAndFliesItsOwnRun) {
    Vessel& other = spawn("Probe-2");
    other.position() = probe.position() + Vec3{10, 0, 0};
    other.animations[1].state = 1.0;  // arrays out, as the first's are not
    Content first = content(), second = content();
    second.vessel = &other;
    // Both runs need the same number of samples, or build() throws; the key times are taken from
    // the first vessel's run.
    first.run = {{0.0, {0, 0, 0}, physics::Quat::identity(), {0, 0, 0}},
                 {1.0, {0, 1, 0}, {std::cos(0.3), 0, std::sin(0.3), 0}, {0, 0.5, 0}}};
    second.run = {{0.0, {10, 0, 0}, physics::Quat::identity(), {0, 1, 0}},
                  {1.0, {12, 0, 3}, {std::cos(1.0), std::sin(1.0), 0, 0}, {1, 1, 0.25}}};
    const Player player(toGlb(build(std::vector<Content>{first, second})));
    const json& doc = player.doc();
    ASSERT_EQ(doc["scenes"][0]["nodes"].size(), 2u);
    EXPECT_EQ(doc["nodes"][doc["scenes"][0]["nodes"][1].get<std::size_t>()]["name"], "Probe-2");
    std::vector<std::size_t> meshUses(doc["meshes"].size(), 0);
    for (const json& n : doc["nodes"])
        if (n.contains("mesh")) ++meshUses[n["mesh"].get<std::size_t>()];
    // A count of exactly one for each mesh rules out both a mesh shared between vessels and one
    // that no node shows.
    EXPECT_EQ(std::count(meshUses.begin(), meshUses.end(), 1u), static_cast<long>(meshUses.size()))
        << "every group node its own mesh";
    // Both vessels are given the same source mesh, so the fleet must hold twice the meshes of a
    // document with one.
    EXPECT_EQ(meshUses.size(), 2 * Player(toGlb(build(content()))).doc()["meshes"].size());

    // At rest each stands where it is from the first, posed at its own states.
    const Vec3 apart = other.position() - probe.position();
    EXPECT_LT(worstVertexError(player, player.world("", 0), hostPose(), Affine::identity(), 0), kToleranceM);
    const mesh::Mesh otherPose =
        mesh::posed(mesh, [&](std::size_t g) { return other.groupPose(0, static_cast<unsigned>(g)); });
    EXPECT_LT(worstVertexError(player, player.world("", 0), otherPose,
                               {physics::toMatrix(physics::Quat::identity()), apart}, 1),
              kToleranceM);
    EXPECT_LT(worstVertexError(player, player.world("Probe-2.ARRAYSROT", 0), otherPose,
                               {physics::toMatrix(physics::Quat::identity()), apart}, 1),
              kToleranceM)
        << "the mechanisms of each vessel by its name";

    for (const std::size_t v : {0u, 1u}) {
        Vessel& vessel = v ? other : probe;
        for (const RunSample& s : (v ? second : first).run) {
            for (std::size_t a = 0; a < s.states.size(); ++a) vessel.animations[a].state = s.states[a];
            const mesh::Mesh pose =
                mesh::posed(mesh, [&](std::size_t g) { return vessel.groupPose(0, static_cast<unsigned>(g)); });
            // The first vessel's start is the origin for both. The second therefore begins at {10,
            // 0, 0}; measured from its own start it would lie on top of the first.
            const Affine vesselToWorld{physics::toMatrix(s.attitude), s.position - first.run.front().position};
            EXPECT_LT(
                worstVertexError(player, player.world(std::string(kRunAnimation), s.time), pose, vesselToWorld, v),
                kToleranceM)
                << "vessel " << v << " at t = " << s.time;
        }
    }
}

TEST_F(GltfTest, AJsonFileKeepsItsBufferBesideIt) {
    write(build(content()), "probe.gltf");
    const json j = json::parse(test::fileBytes("probe.gltf"));
    // The uri is a bare file name, so it resolves beside the .gltf wherever the pair is kept.
    EXPECT_EQ(j["buffers"][0]["uri"], "probe.bin");
    EXPECT_EQ(j["buffers"][0]["byteLength"].get<std::size_t>(), test::fileBytes("probe.bin").size());
    EXPECT_THAT([&] { write(build(content()), "probe.obj"); },
                ::testing::ThrowsMessage<HostError>(::testing::HasSubstr("probe.obj: a glTF file ends in .glb")));
    // The suffix is judged before anything is written, so a refused name leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists("probe.obj"));
}

TEST_F(GltfTest, AComponentWithAZeroAxisTurnsNothingInTheHostOrTheFile) {
    // A module's slip: the MAG hinge given no axis. The host once scaled the group by cos(angle).
    auto* hinge = static_cast<MGROUP_ROTATE*>(probe.animations[0].components.front()->transform);
    // Changed in place on the component's transform, which the exporter reads as well, so one edit
    // reaches both sides of the comparison.
    hinge->axis = {0, 0, 0};
    probe.animations[0].state = 0.0;
    const mesh::Mesh stowed = hostPose();
    probe.animations[0].state = 1.0;
    // Exact equality, not the tolerance: without an axis the pose at state 1 must be the very one
    // at state 0.
    EXPECT_EQ(hostPose(), stowed);
    const Player player(toGlb(build(content())));
    EXPECT_LT(worstVertexError(player, player.world("MAG", 1.0), stowed), kToleranceM);
}

// The inputs grow by one byte at a time and so pass through each tail length: one byte left over
// ends in "==", two in "=", none without padding. For "f", 0x66 splits into 25 and 32, which are Z
// and g.
TEST(Base64, MatchesTheStandardsExamples) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

}  // namespace
}  // namespace vh::gltf
