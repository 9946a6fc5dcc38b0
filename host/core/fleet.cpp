/*
 * Keeps slots and one shared tank pool in matching order, so each slot's tank range starts where
 * the previous one's ends. Every insertion or removal ends in relink(), because vessels hold raw
 * pointers into both arrays.
 */
#include "core/fleet.h"

#include <cstddef>

#include "core/vessel_host.h"

namespace vh {

FleetSlot& Fleet::add(Vessel& v) {
    const FleetSlot* before = slots_.data();
    FleetSlot& s = slots_.emplace_back();
    s.vessel = &v;
    s.tankBegin = static_cast<std::uint32_t>(tanks_.size());
    // A reallocation moves every slot; otherwise only the new one needs its record told.
    relink(slots_.data() == before ? slots_.size() - 1 : 0);
    return s;
}

void Fleet::markOwnPreStep(std::size_t index) {
    // A repeated mark must not count twice, since remove() subtracts only one per slot.
    if (slots_[index].ownPreStep) return;
    slots_[index].ownPreStep = true;
    ++ownPreSteps_;
}

void Fleet::remove(std::size_t index) {
    const FleetSlot& gone = slots_[index];
    if (gone.ownPreStep) --ownPreSteps_;
    const auto first = tanks_.begin() + static_cast<std::ptrdiff_t>(gone.tankBegin);
    tanks_.erase(first, first + static_cast<std::ptrdiff_t>(gone.tankCount));
    // Copied before the erase below, after which `gone` no longer refers to the removed slot.
    const std::uint32_t removed = gone.tankCount;
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index));
    for (std::size_t i = index; i < slots_.size(); ++i) slots_[i].tankBegin -= removed;
    relink(index);
}

std::size_t Fleet::addTank(std::size_t index, physics::Tank tank) {
    FleetSlot& s = slots_[index];
    const physics::Tank* before = tanks_.data();
    // Inserts at the end of this vessel's range: with tank counts 2 and 1, a tank for vessel 0
    // goes in at 2, and vessel 1's range then begins at 3.
    tanks_.insert(tanks_.begin() + static_cast<std::ptrdiff_t>(s.tankBegin + s.tankCount), tank);
    const std::size_t place = s.tankCount++;
    for (std::size_t i = index + 1; i < slots_.size(); ++i) ++slots_[i].tankBegin;
    relink(tanks_.data() == before ? index : 0);
    return place;
}

void Fleet::relink(std::size_t from) {
    for (std::size_t i = from; i < slots_.size(); ++i) {
        Vessel& v = *slots_[i].vessel;
        v.slot_ = &slots_[i];
        v.tanks_ = tanks_.data() + slots_[i].tankBegin;
        v.index_ = i;
    }
}

}  // namespace vh
