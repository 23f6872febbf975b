/*
 * Null-tolerant UTF-16 helpers that compare, measure and copy by code unit, with no locale or case
 * folding.
 */
#include "platform/text.h"

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    // A null string compares as an empty one.
    if (!a) a = u"";
    if (!b) b = u"";
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

int lstrlenW(LPCWSTR text) {
    if (!text) return 0;
    int n = 0;
    while (text[n]) ++n;
    return n;
}

LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int count) {
    if (!destination || count <= 0) return destination;
    int i = 0;
    if (source)
        for (; i < count - 1 && source[i]; ++i) destination[i] = source[i];
    // i is at most count - 1, so the terminator fits: count 4 turns "abcdef" into "abc".
    destination[i] = 0;
    return destination;
}
