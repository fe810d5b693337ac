#include "format.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <string.h>

/*
 * One formatting engine for the whole system, so that a log line or a label reads
 * the same on the chip and in the simulator. Floating point is printed exactly:
 * the double is expanded into its exact decimal value (a big integer in base 1e9)
 * and rounded half-to-even on those digits, which is what the C library does with
 * the default rounding mode.
 */

namespace {

enum : uint32_t {
    FlagLeft = 1U << 0,
    FlagPlus = 1U << 1,
    FlagSpace = 1U << 2,
    FlagAlternate = 1U << 3,
    FlagZero = 1U << 4,
    FlagUpper = 1U << 5,
};

enum class Length : uint8_t { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble };

struct Spec {
    uint32_t flags;
    int width;
    int precision; // negative: not given
};

/** Collects the output and counts it; stops counting sensibly past INT_MAX. */
class Output {
public:
    Output(TarnFormatSink sink, void* context) : sink_(sink), context_(context) {}

    void write(const char* data, size_t size) {
        if(size == 0) return;
        sink_(data, size, context_);
        total_ += size;
    }

    void repeat(char c, size_t count) {
        char chunk[16];
        memset(chunk, c, sizeof(chunk));
        while(count > 0) {
            size_t n = count < sizeof(chunk) ? count : sizeof(chunk);
            write(chunk, n);
            count -= n;
        }
    }

    size_t total() const { return total_; }

private:
    TarnFormatSink sink_;
    void* context_;
    size_t total_ = 0;
};

/** Prefix (sign or base marker), zero padding and body, laid out in the field width. */
void emit_field(Output& out, const Spec& spec, const char* prefix, size_t prefix_size, size_t zeros, const char* body,
    size_t body_size, size_t trailing_zeros = 0, const char* tail = nullptr, size_t tail_size = 0) {
    size_t length = prefix_size + zeros + body_size + trailing_zeros + tail_size;
    size_t width = spec.width > 0 ? (size_t)spec.width : 0;
    size_t pad = width > length ? width - length : 0;
    bool zero_pad = (spec.flags & FlagZero) && !(spec.flags & FlagLeft);
    if(!(spec.flags & FlagLeft) && !zero_pad) out.repeat(' ', pad);
    out.write(prefix, prefix_size);
    if(zero_pad) out.repeat('0', pad);
    out.repeat('0', zeros);
    out.write(body, body_size);
    out.repeat('0', trailing_zeros);
    out.write(tail, tail_size);
    if(spec.flags & FlagLeft) out.repeat(' ', pad);
}

void format_integer(
    Output& out, Spec spec, uintmax_t magnitude, bool negative, bool is_signed, unsigned base, char conversion) {
    char digits[sizeof(uintmax_t) * CHAR_BIT];
    size_t count = 0;
    const char* alphabet = (spec.flags & FlagUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
    uintmax_t value = magnitude;
    while(value != 0) {
        digits[sizeof(digits) - 1 - count] = alphabet[value % base];
        value /= base;
        count++;
    }

    // A precision disables zero padding; precision 0 with value 0 prints no digits.
    size_t precision = 1;
    if(spec.precision >= 0) {
        precision = (size_t)spec.precision;
        spec.flags &= ~FlagZero;
    }
    size_t zeros = precision > count ? precision - count : 0;

    char prefix[2];
    size_t prefix_size = 0;
    if(is_signed) {
        if(negative) {
            prefix[prefix_size++] = '-';
        } else if(spec.flags & FlagPlus) {
            prefix[prefix_size++] = '+';
        } else if(spec.flags & FlagSpace) {
            prefix[prefix_size++] = ' ';
        }
    }
    if(spec.flags & FlagAlternate) {
        if(base == 8) {
            // The alternate octal form only guarantees a leading zero.
            if(zeros == 0 && (count == 0 || digits[sizeof(digits) - count] != '0')) zeros = 1;
        } else if((base == 16 || base == 2) && magnitude != 0) {
            prefix[prefix_size++] = '0';
            prefix[prefix_size++] = conversion;
        }
    }

    emit_field(out, spec, prefix, prefix_size, zeros, digits + sizeof(digits) - count, count);
}

/*
 * Exact decimal value of a finite double: digits of the integer D (base 1e9 limbs,
 * least significant first), scaled by 10^-scale. A double is m * 2^e with m < 2^53;
 * for e < 0 it equals m * 5^-e / 10^-e, for e >= 0 it is the integer m * 2^e.
 * The largest case (a subnormal) needs about 767 digits.
 */
class ExactDecimal {
public:
    static constexpr uint32_t kBase = 1000000000U;
    static constexpr size_t kMaxLimbs = 90;

    explicit ExactDecimal(double value) {
        int exponent = 0;
        double fraction = frexp(value, &exponent); // value = fraction * 2^exponent, 0.5 <= fraction < 1
        uint64_t mantissa = (uint64_t)ldexp(fraction, 53);
        exponent -= 53;
        while(mantissa != 0 && (mantissa & 1U) == 0) {
            mantissa >>= 1;
            exponent++;
        }
        limbs_[0] = (uint32_t)(mantissa % kBase);
        limbs_[1] = (uint32_t)((mantissa / kBase) % kBase);
        limbs_[2] = (uint32_t)(mantissa / kBase / kBase);
        count_ = 3;
        trim();
        if(exponent >= 0) {
            scale_ = 0;
            int remaining = exponent;
            while(remaining > 0) {
                int step = remaining > 29 ? 29 : remaining;
                multiply(1U << step);
                remaining -= step;
            }
        } else {
            scale_ = -exponent;
            int remaining = -exponent;
            while(remaining > 0) {
                int step = remaining > 13 ? 13 : remaining;
                uint32_t factor = 1;
                for(int i = 0; i < step; i++) factor *= 5U;
                multiply(factor);
                remaining -= step;
            }
        }
    }

    /** Decimal digit of D at position j (10^j); 0 outside. */
    unsigned digit(int j) const {
        if(j < 0) return 0;
        size_t limb = (size_t)j / 9;
        if(limb >= count_) return 0;
        uint32_t v = limbs_[limb];
        for(int i = 0; i < j % 9; i++) v /= 10;
        return v % 10;
    }

    /** Any non-zero digit of D below position j. */
    bool nonzero_below(int j) const {
        if(j <= 0) return false;
        size_t limb = (size_t)j / 9;
        for(size_t i = 0; i < limb && i < count_; i++) {
            if(limbs_[i] != 0) return true;
        }
        if(limb >= count_) return false;
        uint32_t divisor = 1;
        for(int i = 0; i < j % 9; i++) divisor *= 10;
        return (limbs_[limb] % divisor) != 0;
    }

    /** Number of decimal digits of D (0 for zero). */
    int digit_count() const {
        if(count_ == 0) return 0;
        int digits = (int)(count_ - 1) * 9;
        uint32_t top = limbs_[count_ - 1];
        while(top != 0) {
            digits++;
            top /= 10;
        }
        return digits;
    }

    /** Decimal exponent of the leading digit of the value. */
    int leading_exponent() const { return digit_count() - 1 - scale_; }

    /** Value digit at 10^p. */
    unsigned value_digit(int p) const { return digit(p + scale_); }

    /**
     * Round the value to keep digits down to 10^p, half to even; later reads of
     * digits below p must be treated as zero by the caller.
     */
    void round_at(int p) {
        int j = p + scale_;
        if(rounds_up(j)) add_power_of_ten(j);
    }

    bool is_zero() const { return count_ == 0; }

    /** Rounding at 10^p would add a leading digit (every kept digit is 9 and it rounds up). */
    bool carries_when_rounded_at(int p) const {
        int j = p + scale_;
        if(!rounds_up(j)) return false;
        for(int i = digit_count() - 1; i >= j; i--) {
            if(digit(i) != 9) return false;
        }
        return true;
    }

private:
    /** Cutting D below position j rounds up (half to even on the exact digits). */
    bool rounds_up(int j) const {
        if(j <= 0) return false; // nothing below the kept digits
        unsigned first_dropped = digit(j - 1);
        return first_dropped > 5 || (first_dropped == 5 && (nonzero_below(j - 1) || (digit(j) & 1U)));
    }

    void trim() {
        while(count_ > 0 && limbs_[count_ - 1] == 0) count_--;
    }

    void multiply(uint32_t factor) {
        uint64_t carry = 0;
        for(size_t i = 0; i < count_; i++) {
            uint64_t product = (uint64_t)limbs_[i] * factor + carry;
            limbs_[i] = (uint32_t)(product % kBase);
            carry = product / kBase;
        }
        while(carry != 0 && count_ < kMaxLimbs) {
            limbs_[count_++] = (uint32_t)(carry % kBase);
            carry /= kBase;
        }
    }

    void add_power_of_ten(int j) {
        size_t limb = (size_t)j / 9;
        uint32_t addend = 1;
        for(int i = 0; i < j % 9; i++) addend *= 10;
        while(count_ <= limb && count_ < kMaxLimbs) limbs_[count_++] = 0;
        uint64_t carry = addend;
        for(size_t i = limb; i < count_ && carry != 0; i++) {
            uint64_t sum = (uint64_t)limbs_[i] + carry;
            limbs_[i] = (uint32_t)(sum % kBase);
            carry = sum / kBase;
        }
        if(carry != 0 && count_ < kMaxLimbs) limbs_[count_++] = (uint32_t)carry;
    }

    uint32_t limbs_[kMaxLimbs] = {};
    size_t count_ = 0;
    int scale_ = 0;
};

/** Emits the digits of the rounded value from 10^high down to 10^low (zeros below `cut`). */
class DigitRun {
public:
    DigitRun(Output& out, const ExactDecimal& decimal, int cut) : out_(out), decimal_(decimal), cut_(cut) {}

    void emit(int high, int low) {
        for(int p = high; p >= low; p--) {
            char c = (char)('0' + (p >= cut_ ? decimal_.value_digit(p) : 0));
            buffer_[used_++] = c;
            if(used_ == sizeof(buffer_)) flush();
        }
    }

    void flush() {
        out_.write(buffer_, used_);
        used_ = 0;
    }

private:
    Output& out_;
    const ExactDecimal& decimal_;
    int cut_;
    char buffer_[32];
    size_t used_ = 0;
};

/** Lowest exponent with a non-zero digit at or above `cut` (for trimming %g zeros). */
int lowest_nonzero(const ExactDecimal& decimal, int high, int cut) {
    for(int p = cut; p <= high; p++) {
        if(decimal.value_digit(p) != 0) return p;
    }
    return high;
}

__attribute__((noinline)) void format_float(Output& out, Spec spec, double value, char conversion) {
    bool upper = conversion == 'F' || conversion == 'E' || conversion == 'G';
    bool negative = signbit(value) != 0;
    char sign[1];
    size_t sign_size = 0;
    if(negative) {
        sign[sign_size++] = '-';
    } else if(spec.flags & FlagPlus) {
        sign[sign_size++] = '+';
    } else if(spec.flags & FlagSpace) {
        sign[sign_size++] = ' ';
    }

    if(!isfinite(value)) {
        const char* text = isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        spec.flags &= ~FlagZero;
        emit_field(out, spec, sign, sign_size, 0, text, 3);
        return;
    }

    ExactDecimal decimal(fabs(value));
    int precision = spec.precision >= 0 ? spec.precision : 6;
    char kind = conversion;
    if(kind == 'F') kind = 'f';
    if(kind == 'E') kind = 'e';
    if(kind == 'G') kind = 'g';

    bool trim_zeros = false;
    if(kind == 'g') {
        // %g picks %e or %f from the exponent the value has after rounding to P digits.
        int significant = precision == 0 ? 1 : precision;
        int exponent = 0;
        if(!decimal.is_zero()) {
            exponent = decimal.leading_exponent();
            if(decimal.carries_when_rounded_at(exponent - (significant - 1))) exponent++;
        }
        if(exponent < significant && exponent >= -4) {
            kind = 'f';
            precision = significant - 1 - exponent;
        } else {
            kind = 'e';
            precision = significant - 1;
        }
        trim_zeros = !(spec.flags & FlagAlternate);
    }

    bool point = precision > 0 || (spec.flags & FlagAlternate);

    if(kind == 'f') {
        decimal.round_at(-precision);
        int high = decimal.is_zero() ? 0 : decimal.leading_exponent();
        if(high < 0) high = 0;
        int low = -precision;
        if(trim_zeros) {
            low = 0;
            if(precision > 0) {
                int keep = lowest_nonzero(decimal, -1, -precision);
                if(decimal.value_digit(keep) != 0) low = keep;
            }
            point = low < 0;
        }
        // Field layout: sign, integer digits, point, fraction digits.
        size_t length = sign_size + (size_t)(high + 1) + (point ? 1 : 0) + (size_t)(low < 0 ? -low : 0);
        size_t width = spec.width > 0 ? (size_t)spec.width : 0;
        size_t pad = width > length ? width - length : 0;
        bool zero_pad = (spec.flags & FlagZero) && !(spec.flags & FlagLeft);
        if(!(spec.flags & FlagLeft) && !zero_pad) out.repeat(' ', pad);
        out.write(sign, sign_size);
        if(zero_pad) out.repeat('0', pad);
        DigitRun run(out, decimal, -precision);
        run.emit(high, 0);
        run.flush();
        if(point) out.write(".", 1);
        if(low < 0) {
            run.emit(-1, low);
            run.flush();
        }
        if(spec.flags & FlagLeft) out.repeat(' ', pad);
        return;
    }

    // kind == 'e'
    int exponent = 0;
    if(!decimal.is_zero()) {
        decimal.round_at(decimal.leading_exponent() - precision);
        exponent = decimal.leading_exponent();
    }
    int cut = exponent - precision;
    int low = cut;
    if(trim_zeros) {
        low = lowest_nonzero(decimal, exponent, cut);
        if(decimal.is_zero()) low = exponent;
        point = low < exponent;
    }
    char exponent_text[8];
    size_t exponent_size = 0;
    exponent_text[exponent_size++] = upper ? 'E' : 'e';
    exponent_text[exponent_size++] = exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    char reversed[6];
    size_t reversed_size = 0;
    do {
        reversed[reversed_size++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while(magnitude != 0);
    if(reversed_size < 2) reversed[reversed_size++] = '0';
    while(reversed_size > 0) exponent_text[exponent_size++] = reversed[--reversed_size];

    size_t length = sign_size + 1 + (point ? 1 : 0) + (size_t)(exponent - low) + exponent_size;
    size_t width = spec.width > 0 ? (size_t)spec.width : 0;
    size_t pad = width > length ? width - length : 0;
    bool zero_pad = (spec.flags & FlagZero) && !(spec.flags & FlagLeft);
    if(!(spec.flags & FlagLeft) && !zero_pad) out.repeat(' ', pad);
    out.write(sign, sign_size);
    if(zero_pad) out.repeat('0', pad);
    DigitRun run(out, decimal, cut);
    run.emit(exponent, exponent);
    run.flush();
    if(point) out.write(".", 1);
    run.emit(exponent - 1, low);
    run.flush();
    out.write(exponent_text, exponent_size);
    if(spec.flags & FlagLeft) out.repeat(' ', pad);
}

intmax_t read_signed(va_list* args, Length length) {
    switch(length) {
    case Length::Char:
        return (signed char)va_arg(*args, int);
    case Length::Short:
        return (short)va_arg(*args, int);
    case Length::Long:
        return va_arg(*args, long);
    case Length::LongLong:
        return va_arg(*args, long long);
    case Length::IntMax:
        return va_arg(*args, intmax_t);
    case Length::Size:
        // The signed type that corresponds to size_t.
        return (intmax_t)(ptrdiff_t)va_arg(*args, size_t);
    case Length::PtrDiff:
        return va_arg(*args, ptrdiff_t);
    default:
        return va_arg(*args, int);
    }
}

uintmax_t read_unsigned(va_list* args, Length length) {
    switch(length) {
    case Length::Char:
        return (unsigned char)va_arg(*args, unsigned int);
    case Length::Short:
        return (unsigned short)va_arg(*args, unsigned int);
    case Length::Long:
        return va_arg(*args, unsigned long);
    case Length::LongLong:
        return va_arg(*args, unsigned long long);
    case Length::IntMax:
        return va_arg(*args, uintmax_t);
    case Length::Size:
        return va_arg(*args, size_t);
    case Length::PtrDiff:
        return (uintmax_t)(uintptr_t)va_arg(*args, ptrdiff_t);
    default:
        return va_arg(*args, unsigned int);
    }
}

size_t bounded_length(const char* text, size_t limit) {
    size_t length = 0;
    while(length < limit && text[length] != '\0') length++;
    return length;
}

int parse_number(const char*& p) {
    long value = 0;
    while(*p >= '0' && *p <= '9') {
        if(value < INT_MAX) value = value * 10 + (*p - '0');
        p++;
    }
    return value > INT_MAX ? INT_MAX : (int)value;
}

struct BufferSink {
    char* buffer;
    size_t size;
    size_t used;
};

void buffer_sink(const char* data, size_t size, void* context) {
    BufferSink* sink = static_cast<BufferSink*>(context);
    if(sink->size == 0) return;
    size_t room = sink->size - 1 - sink->used;
    size_t n = size < room ? size : room;
    memcpy(sink->buffer + sink->used, data, n);
    sink->used += n;
}

} // namespace

extern "C" int tarn_vformat(TarnFormatSink sink, void* context, const char* format, va_list args) {
    if(format == nullptr || sink == nullptr) return -1;
    Output out(sink, context);
    va_list ap;
    va_copy(ap, args);
    int result = 0;

    const char* p = format;
    while(*p != '\0') {
        if(*p != '%') {
            const char* start = p;
            while(*p != '\0' && *p != '%') p++;
            out.write(start, (size_t)(p - start));
            continue;
        }
        p++;

        Spec spec = {0, 0, -1};
        for(bool more = true; more;) {
            switch(*p) {
            case '-':
                spec.flags |= FlagLeft;
                p++;
                break;
            case '+':
                spec.flags |= FlagPlus;
                p++;
                break;
            case ' ':
                spec.flags |= FlagSpace;
                p++;
                break;
            case '#':
                spec.flags |= FlagAlternate;
                p++;
                break;
            case '0':
                spec.flags |= FlagZero;
                p++;
                break;
            default:
                more = false;
                break;
            }
        }

        if(*p == '*') {
            int width = va_arg(ap, int);
            if(width < 0) {
                spec.flags |= FlagLeft;
                width = width == INT_MIN ? INT_MAX : -width;
            }
            spec.width = width;
            p++;
        } else {
            spec.width = parse_number(p);
        }

        if(*p == '.') {
            p++;
            if(*p == '*') {
                int precision = va_arg(ap, int);
                spec.precision = precision < 0 ? -1 : precision;
                p++;
            } else {
                spec.precision = parse_number(p);
            }
        }

        Length length = Length::None;
        switch(*p) {
        case 'h':
            p++;
            if(*p == 'h') {
                length = Length::Char;
                p++;
            } else {
                length = Length::Short;
            }
            break;
        case 'l':
            p++;
            if(*p == 'l') {
                length = Length::LongLong;
                p++;
            } else {
                length = Length::Long;
            }
            break;
        case 'j':
            length = Length::IntMax;
            p++;
            break;
        case 'z':
            length = Length::Size;
            p++;
            break;
        case 't':
            length = Length::PtrDiff;
            p++;
            break;
        case 'L':
            length = Length::LongDouble;
            p++;
            break;
        default:
            break;
        }

        char conversion = *p;
        if(conversion == '\0') {
            result = -1;
            break;
        }
        p++;

        switch(conversion) {
        case 'd':
        case 'i': {
            intmax_t value = read_signed(&ap, length);
            uintmax_t magnitude = value < 0 ? (uintmax_t)0 - (uintmax_t)value : (uintmax_t)value;
            format_integer(out, spec, magnitude, value < 0, true, 10, conversion);
            break;
        }
        case 'u':
            format_integer(out, spec, read_unsigned(&ap, length), false, false, 10, conversion);
            break;
        case 'o':
            format_integer(out, spec, read_unsigned(&ap, length), false, false, 8, conversion);
            break;
        case 'x':
            format_integer(out, spec, read_unsigned(&ap, length), false, false, 16, conversion);
            break;
        case 'X':
            spec.flags |= FlagUpper;
            format_integer(out, spec, read_unsigned(&ap, length), false, false, 16, conversion);
            break;
        case 'b':
        case 'B':
            format_integer(out, spec, read_unsigned(&ap, length), false, false, 2, conversion);
            break;
        case 'c': {
            char c = (char)va_arg(ap, int);
            spec.flags &= ~FlagZero;
            emit_field(out, spec, nullptr, 0, 0, &c, 1);
            break;
        }
        case 's': {
            const char* text = va_arg(ap, const char*);
            if(text == nullptr) text = "(null)";
            size_t size = spec.precision >= 0 ? bounded_length(text, (size_t)spec.precision) : strlen(text);
            spec.flags &= ~FlagZero;
            emit_field(out, spec, nullptr, 0, 0, text, size);
            break;
        }
        case 'p': {
            void* pointer = va_arg(ap, void*);
            if(pointer == nullptr) {
                spec.flags &= ~FlagZero;
                emit_field(out, spec, nullptr, 0, 0, "(nil)", 5);
            } else {
                spec.flags |= FlagAlternate;
                spec.flags &= ~(FlagPlus | FlagSpace);
                format_integer(out, spec, (uintptr_t)pointer, false, false, 16, 'x');
            }
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            double value = length == Length::LongDouble ? (double)va_arg(ap, long double) : va_arg(ap, double);
            format_float(out, spec, value, conversion);
            break;
        }
        case '%':
            out.write("%", 1);
            break;
        default:
            // Unknown conversions (and %n, which writes through an argument) are refused.
            result = -1;
            break;
        }
        if(result < 0) break;
    }
    va_end(ap);

    if(result < 0) return result;
    if(out.total() > (size_t)INT_MAX) return -1;
    return (int)out.total();
}

extern "C" int tarn_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    BufferSink sink = {buffer, buffer != nullptr ? size : 0, 0};
    int result = tarn_vformat(buffer_sink, &sink, format, args);
    if(sink.size > 0) sink.buffer[sink.used] = '\0';
    return result;
}

extern "C" int tarn_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = tarn_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}
