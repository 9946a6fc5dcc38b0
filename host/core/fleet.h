// What a step reads and writes of every vessel, kept by the host in arrays in step order.
// A vessel's own record and its module's object lie wherever their allocations fell, some
// kilobytes apart; a fleet of ten thousand stepped through those would miss the cache on
// nearly every read. Here a step streams through memory instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "physics/rigid_body.h"

class VESSEL2;

namespace vh {

class Vessel;

/// The per-step state of one vessel. A step's pass over the fleet reads the first cache line;
/// the rates, which most vessels read and write each step, lie whole in the last.
struct alignas(64) FleetSlot {
    VESSEL2* callbacks = nullptr;  //!< the vessel's callbacks; null until ovcInit returned a sound one
    Vessel* vessel = nullptr;      //!< the host's record of it
    std::uint32_t tankBegin = 0;   //!< its first propellant resource in Fleet::tanks
    std::uint32_t tankCount = 0;   //!< its propellant resources, in creation order
    bool ownPreStep = false;       //!< its class has a clbkPreStep of its own (or the host cannot tell)
    bool anyThrusterOpen = false;  //!< some thruster's level is above 0
    bool anyAddedLoad = false;     //!< its module added a force for the next step (Vessel::addedLoads)
    physics::MassProperties mass;  //!< empty mass and inertia per unit mass
    physics::BodyState body;       //!< position, velocity, attitude and rates
};

/// The slots of the live vessels in step order, each at its vessel's index, and one pool of the
/// propellant resources in which each vessel's are consecutive. Each record keeps its index and
/// the addresses of its slot and its first tank; the fleet sets them again whenever they move.
class Fleet {
public:
    std::size_t size() const { return slots_.size(); }
    FleetSlot& operator[](std::size_t i) { return slots_[i]; }
    const FleetSlot& operator[](std::size_t i) const { return slots_[i]; }
    auto begin() { return slots_.begin(); }
    auto end() { return slots_.end(); }

    /// Appends the slot of a new vessel, with no tanks; returns it.
    FleetSlot& add(Vessel& v);
    /// Removes the slot at `index` and its tanks; the later vessels move down by one.
    void remove(std::size_t index);
    /// Appends a tank to the vessel at `index`; returns its place among that vessel's tanks.
    std::size_t addTank(std::size_t index, physics::Tank tank);
    /// Marks the vessel at `index` as one whose class has a clbkPreStep of its own.
    void markOwnPreStep(std::size_t index);
    /// Vessels marked so: while there are none, a step has no vessel to call before it moves them.
    std::size_t ownPreSteps() const { return ownPreSteps_; }
    /// The tanks of a slot, in creation order.
    std::span<physics::Tank> tanks(const FleetSlot& s) { return {tanks_.data() + s.tankBegin, s.tankCount}; }

private:
    /// Sets every record's index and addresses from slot `from` on.
    void relink(std::size_t from);

    std::vector<FleetSlot> slots_;
    std::vector<physics::Tank> tanks_;
    std::size_t ownPreSteps_ = 0;
};

}  // namespace vh
