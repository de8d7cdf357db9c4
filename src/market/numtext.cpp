#include "market/numtext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace lumo {

namespace {

QString nonFiniteText(double x)
{
    if (std::isnan(x))
        return QStringLiteral("NaN");
    return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
}

// Decimal digit strings, most significant first, values 0..9 (not ASCII).
void doubleDigits(std::string& d)
{
    int carry = 0;
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
        const int v = *it * 2 + carry;
        *it = char(v % 10);
        carry = v / 10;
    }
    if (carry)
        d.insert(d.begin(), char(carry));
}

// Halves with truncation; returns whether a remainder was left.
bool halveDigits(std::string& d)
{
    int rem = 0;
    for (char& c : d) {
        const int v = rem * 10 + c;
        c = char(v / 2);
        rem = v % 2;
    }
    return rem != 0;
}

void incrementDigits(std::string& d)
{
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
        if (*it < 9) {
            ++*it;
            return;
        }
        *it = 0;
    }
    d.insert(d.begin(), char(1));
}

} // namespace

QString numText(double x)
{
    if (!std::isfinite(x))
        return nonFiniteText(x);
    if (x == 0)
        return QStringLiteral("0.0");

    // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific);
    const char* end = res.ptr;
    const char* ePos = sci;
    while (ePos < end && *ePos != 'e')
        ++ePos;
    char digits[24];
    int k = 0;
    for (const char* p = sci; p < ePos; ++p) {
        if (*p != '.')
            digits[k++] = *p;
    }
    int exp10 = 0;
    const char* expText = ePos + 1;
    if (*expText == '+')
        ++expText; // from_chars takes a minus sign only
    std::from_chars(expText, end, exp10);
    const int n = exp10 + 1;

    char out[64];
    int len = 0;
    if (x < 0)
        out[len++] = '-';
    auto put = [&](char c) { out[len++] = c; };
    if (n >= 1 && n <= 21) {
        if (k <= n) {
            for (int i = 0; i < k; ++i)
                put(digits[i]);
            for (int i = k; i < n; ++i)
                put('0');
            put('.');
            put('0');
        } else {
            for (int i = 0; i < n; ++i)
                put(digits[i]);
            put('.');
            for (int i = n; i < k; ++i)
                put(digits[i]);
        }
    } else if (n >= -5 && n <= 0) {
        put('0');
        put('.');
        for (int i = 0; i < -n; ++i)
            put('0');
        for (int i = 0; i < k; ++i)
            put(digits[i]);
    } else {
        put(digits[0]);
        if (k > 1) {
            put('.');
            for (int i = 1; i < k; ++i)
                put(digits[i]);
        }
        put('e');
        put(n - 1 >= 0 ? '+' : '-');
        const int ex = std::abs(n - 1);
        const auto r = std::to_chars(out + len, out + sizeof out, ex);
        len = int(r.ptr - out);
    }
    return QString::fromLatin1(out, len);
}

namespace {

// numTextFixed for up to three decimals of a magnitude below 1e15: the grid
// prints every price this way, thousands a second. With a = m * 2^e (m of 53
// bits, e < 0 here), a * 10^digits = (m * 10^digits) / 2^-e, and the product
// fits 63 bits, so the half-up rounding is the bit below the quotient.
QString fixedSmall(bool negative, double a, int digits)
{
    static constexpr unsigned long long tens[4] = {1, 10, 100, 1000};
    unsigned long long n = 0;
    if (a != 0) {
        int exp = 0;
        const double frac = std::frexp(a, &exp);
        const auto m = static_cast<unsigned long long>(std::ldexp(frac, 53));
        const int shift = 53 - exp; // > 0 for a below 2^52
        const unsigned long long scaled = m * tens[digits];
        if (shift < 64) {
            n = scaled >> shift;
            if ((scaled >> (shift - 1)) & 1)
                ++n;
        } else if (shift == 64) {
            n = (scaled >> 63) & 1;
        }
    }
    // The digits of n, at least digits + 1 of them, with the point before
    // the last `digits`.
    char all[32];
    char* end = std::to_chars(all + 8, all + sizeof all, n).ptr;
    char* begin = all + 8;
    while (end - begin < digits + 1)
        *--begin = '0';
    char out[40];
    int at = 0;
    if (negative)
        out[at++] = '-';
    const char* point = end - digits;
    for (const char* p = begin; p < end; ++p) {
        if (digits > 0 && p == point)
            out[at++] = '.';
        out[at++] = *p;
    }
    return QString::fromLatin1(out, at);
}

} // namespace

QString numTextFixed(double x, int digits)
{
    if (!std::isfinite(x))
        return nonFiniteText(x);
    if (digits < 0)
        digits = 0;
    if (digits <= 3 && std::fabs(x) < 1e15)
        return fixedSmall(x < 0, std::fabs(x), digits);
    const QString sign = x < 0 ? QStringLiteral("-") : QString();
    const double a = std::fabs(x);
    if (digits > 17 || a >= 1e21)
        return sign + QString::number(a, 'f', digits);

    // N = round-half-up(a * 10^digits), exactly, from a = m * 2^e.
    std::string n;
    if (a == 0 || a < std::ldexp(1.0, -74)) {
        n.assign(1, char(0));
    } else {
        int exp = 0;
        const double frac = std::frexp(a, &exp); // a = frac * 2^exp, frac in [0.5, 1)
        const auto m = static_cast<unsigned long long>(std::ldexp(frac, 53));
        int e = exp - 53;
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, m);
        for (const char* p = buf; p < r.ptr; ++p)
            n.push_back(char(*p - '0'));
        n.append(std::size_t(digits), char(0));
        if (e > 0) {
            for (; e > 0; --e)
                doubleDigits(n);
        } else if (e < 0) {
            bool rem = false;
            for (; e < 0; ++e)
                rem = halveDigits(n);
            if (rem)
                incrementDigits(n);
        }
        const auto first = n.find_first_not_of(char(0));
        if (first == std::string::npos)
            n.assign(1, char(0));
        else
            n.erase(0, first);
    }

    if (digits > 0 && n.size() < std::size_t(digits) + 1)
        n.insert(0, std::size_t(digits) + 1 - n.size(), char(0));
    QString text;
    text.reserve(int(n.size()) + 2);
    text += sign;
    const std::size_t intLen = n.size() - std::size_t(digits);
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (digits > 0 && i == intLen)
            text += QLatin1Char('.');
        text += QLatin1Char(char('0' + n[i]));
    }
    return text;
}

} // namespace lumo
