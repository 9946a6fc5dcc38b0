/*
 * Turns recorded host calls into text, either a compact line (describe) or a JSON object (toJson),
 * and gives the names by which entries are known and filtered. Both forms visit the HostCall
 * variant and pass a writer to the entry's fields function, which calls it with a key and a value
 * for the fields. TextWriter and JsonWriter differ in punctuation and quoting but share
 * appendNumber, so a finite number reads the same in both.
 */
#include "calls/calls.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <utility>

namespace vh {
namespace {

// to_chars writes the shortest digits that read back as the same value of type T, whatever the
// locale. T therefore matters: the float 0.1f gives "0.1", but widened to double it would give
// "0.10000000149011612".
template <class T>
void appendNumber(std::string& out, T v) {
    if constexpr (std::is_floating_point_v<T>) {
        // Handled by hand so that a NaN has one spelling, whatever its sign or payload.
        if (std::isnan(v)) {
            out += "nan";
            return;
        }
        if (std::isinf(v)) {
            out += v < 0 ? "-inf" : "inf";
            return;
        }
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars adds no closing zero, so the end of the text comes from the pointer it returns.
    out.append(buf, res.ptr);
}

void appendRef(std::string& out, const Ref& r) {
    if (r.null()) {
        out += "null";
        return;
    }
    out += r.kind;
    appendNumber(out, r.serial);
}

/// Writes a vector's components between `open` and `close`, each as the writer writes a number.
template <class Writer>
void writeTriple(Writer& w, const Vec3& v, char open, char close) {
    // Components go through the writer's own value, so a NaN inside a vector comes out bare in the
    // text form and quoted in JSON.
    w.out += open;
    w.value(v.x);
    w.out += ',';
    w.value(v.y);
    w.out += ',';
    w.value(v.z);
    w.out += close;
}

/// Writes a list in brackets, each element as the writer writes it.
template <class Writer, class T>
void writeList(Writer& w, const std::vector<T>& list) {
    w.out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) w.out += ',';
        w.value(list[i]);
    }
    w.out += ']';
}

/// Writes field values in the compact text form used by describe().
struct TextWriter {
    std::string& out;
    // Belongs to one entry: describe makes a new writer for each call, so the first field gets no
    // comma before it.
    bool first = true;

    void value(double v) { appendNumber(out, v); }
    void value(float v) { appendNumber(out, v); }
    void value(int v) { appendNumber(out, v); }
    void value(unsigned v) { appendNumber(out, v); }
    // A plain character pointer would convert to bool and land here, so text has to arrive as
    // std::string. The same holds for JsonWriter.
    void value(bool v) { out += v ? "true" : "false"; }
    void value(std::nullptr_t) { out += "null"; }
    void value(const Ref& r) { appendRef(out, r); }
    void value(const std::string& s) {
        out += '"';
        out += s;
        out += '"';
    }
    void value(const Vec3& v) { writeTriple(*this, v, '(', ')'); }
    template <class T>
    void value(const std::vector<T>& list) {
        writeList(*this, list);
    }
    template <class T>
    void operator()(const char* key, const T& v) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += '=';
        value(v);
    }
};

void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else
            out += ch;
    }
    out += '"';
}

/// Writes field values as JSON members.
struct JsonWriter {
    std::string& out;

    template <class T>
    void number(T v) {
        if constexpr (std::is_floating_point_v<T>) {
            // JSON has no number for these values, so they are written as strings: "nan", "inf" or
            // "-inf".
            if (!std::isfinite(v)) {
                appendJsonString(out, std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf"));
                return;
            }
        }
        appendNumber(out, v);
    }
    void value(double v) { number(v); }
    void value(float v) { number(v); }
    void value(int v) { number(v); }
    void value(unsigned v) { number(v); }
    void value(bool v) { out += v ? "true" : "false"; }
    void value(std::nullptr_t) { out += "null"; }
    void value(const Ref& r) {
        if (r.null()) {
            out += "null";
            return;
        }
        // The reference is built as text first because JSON needs it in quotes; a null one stays
        // the bare word null.
        std::string s;
        appendRef(s, r);
        appendJsonString(out, s);
    }
    void value(const std::string& s) { appendJsonString(out, s); }
    void value(const Vec3& v) { writeTriple(*this, v, '[', ']'); }
    template <class T>
    void value(const std::vector<T>& list) {
        writeList(*this, list);
    }
    template <class T>
    void operator()(const char* key, const T& v) {
        // The comma comes first without a test, so a member must already stand in the object;
        // toJson writes "op" before the fields. The key is not escaped.
        out += ",\"";
        out += key;
        out += "\":";
        value(v);
    }
};

}  // namespace

// These overloads give callers outside this file the same number format. They are kept apart by
// type so that a float is not widened on its way to appendNumber.
void appendCallNumber(std::string& out, double v) { appendNumber(out, v); }
void appendCallNumber(std::string& out, float v) { appendNumber(out, v); }
void appendCallNumber(std::string& out, int v) { appendNumber(out, v); }
void appendCallNumber(std::string& out, unsigned v) { appendNumber(out, v); }

std::string describe(const HostCall& c) {
    return std::visit(
        [](const auto& entry) {
            std::string out = std::decay_t<decltype(entry)>::name;
            out += '(';
            entry.fields(TextWriter{out});
            out += ')';
            return out;
        },
        c);
}

std::string describe(const CallEntry& e) {
    std::string out;
    // Entries with a vessel number above zero start with it, as in "V2 "; others start with the
    // call's name.
    if (e.vessel > 0) {
        out += 'V';
        appendNumber(out, e.vessel);
        out += ' ';
    }
    return out + describe(e.call);
}

std::string_view entryName(const HostCall& c) {
    // Callback entries share one type, so they are told apart by the function called and not by
    // the type's name.
    if (const auto* cb = std::get_if<call::Callback>(&c)) return cb->callback;
    return std::visit([](const auto& entry) -> std::string_view { return std::decay_t<decltype(entry)>::name; }, c);
}

namespace {
/// The module's functions the host calls, which a Callback entry is known by.
constexpr const char* kCallbacks[] = {"ovcInit",     "clbkSetClassCaps", "clbkLoadStateEx", "clbkPostCreation",
                                      "clbkPreStep", "clbkPostStep",     "clbkSaveState",   "clbkConsumeBufferedKey",
                                      "ovcExit"};

template <std::size_t... I>
std::vector<std::string> operationNames(std::index_sequence<I...>) {
    // The list follows the variant's alternatives, so a new type of call appears in it by itself.
    // kCallbacks has to be kept up by hand.
    return {std::variant_alternative_t<I, HostCall>::name...};
}
}  // namespace

std::vector<std::string> entryNames() {
    std::vector<std::string> names;
    // The two callback types are left out as operations; the functions in kCallbacks are listed
    // after the rest in their place.
    for (auto& n : operationNames(std::make_index_sequence<std::variant_size_v<HostCall>>()))
        if (n != call::Callback::name && n != call::KeyCallback::name) names.push_back(std::move(n));
    names.insert(names.end(), std::begin(kCallbacks), std::end(kCallbacks));
    return names;
}

bool CallHistory::wanted(const HostCall& c) const {
    const std::string_view n = entryName(c);
    // Names must match exactly, and an empty list matches no call.
    for (const auto& name : only_)
        if (name == n) return true;
    return false;
}

std::string toJson(const CallEntry& e) {
    return std::visit(
        [&e](const auto& entry) {
            std::string out = "{\"vessel\":";
            appendNumber(out, e.vessel);
            out += ",\"step\":";
            appendNumber(out, e.step);
            out += ",\"t\":";
            // The time goes through JsonWriter so that a value that is not finite still leaves
            // valid JSON.
            JsonWriter{out}.value(e.time);
            out += ",\"op\":";
            appendJsonString(out, std::decay_t<decltype(entry)>::name);
            entry.fields(JsonWriter{out});
            out += '}';
            return out;
        },
        e.call);
}

std::vector<std::string> CallHistory::lines() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(describe(e));
    return out;
}

}  // namespace vh
