// Thinning of sampled curves: the keys that interpolation between their neighbours cannot
// stand in for, so that a long run is carried by few keys and plays back the same.
#pragma once

#include <cstddef>
#include <vector>

namespace vh::gltf {

/// Longest stretch of keys tested as one segment, which bounds the thinning's work.
inline constexpr std::size_t kMaxSegmentKeys = 120;

/// Indices of the keys of (t, v) to keep: a key goes when interpolating between the kept keys
/// around it gives every dropped value within `tol`. `interp(a, b, u)` is the player's
/// interpolation, `dist(a, b)` the distance that `tol` bounds. The first and last keys stay.
template <typename Value, typename Interp, typename Distance>
std::vector<std::size_t> thinKeys(const std::vector<double>& t, const std::vector<Value>& v, Interp interp,
                                  Distance dist, double tol) {
    std::vector<std::size_t> kept{0};
    if (t.size() < 2) return kept;
    std::size_t a = 0;
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        bool fits = i + 1 - a <= kMaxSegmentKeys;
        for (std::size_t k = a + 1; fits && k <= i; ++k)
            fits = dist(interp(v[a], v[i + 1], (t[k] - t[a]) / (t[i + 1] - t[a])), v[k]) <= tol;
        if (!fits) {
            kept.push_back(i);
            a = i;
        }
    }
    kept.push_back(t.size() - 1);
    return kept;
}

}  // namespace vh::gltf
