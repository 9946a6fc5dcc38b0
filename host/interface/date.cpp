// Build-date conversion for module versions.
//
// Date2Int takes a date written as the compiler's __DATE__ writes it: "Mmm dd yyyy", an English
// month abbreviation, the day (1 or 2 digits, a single-digit day may be padded with a blank)
// and a four-digit year, separated by blanks. It returns yyyymmdd as an integer, e.g.
// "Apr 25 2006" -> 20060425, so that later dates give larger numbers. Anything else, including
// a day that the month does not have, gives 0.
#include <cstring>
#include <string>

#include "core/internal.h"

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, int year) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

bool digits(const char* s, int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

int convert(const char* text) {
    static const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!text || std::strlen(text) != 11 || text[3] != ' ' || text[6] != ' ') return 0;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(text, kMonths[i], 3) == 0) month = i + 1;
    int day = 0, year = 0;
    const bool dayOk = text[4] == ' ' ? digits(text + 5, 1, day) : digits(text + 4, 2, day);
    if (!month || !dayOk || !digits(text + 7, 4, year) || year < 1) return 0;
    if (day < 1 || day > daysIn(month, year)) return 0;
    return year * 10000 + month * 100 + day;
}

}  // namespace

int Date2Int(const char* date) {
    const int result = convert(date);
    if (vh::Host* h = vh::CallIntoModule::activeHost())
        h->record(vh::CallIntoModule::activeVessel(), vh::call::Date2Int{date ? date : "", result});
    return result;
}
