// The value codecs of the bracketed text form on hostile request text: every value type as a
// single value, a fixed array and a vector. A number read back from its own export must be the
// same number.
// Input: [type and form][array length] then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "FuzzSupport.h"
#include "Serializer2.h"

namespace {

struct Exported {
    char* Text = nullptr;
    ~Exported() { Serializer::ReleaseExportString(Text); }
};

// Reads a value; on success writes it, reads the writing back and, for numbers, compares.
template <typename T> void Single(char* text, bool compare)
{
    char* cursor = text;
    T value{};
    if (!Serializer2::Import(value, static_cast<int>(sizeof(T)), cursor))
        return;
    Exported out;
    if (!Serializer2::Export(value, static_cast<int>(sizeof(T)), out.Text) || !out.Text)
        return;
    char* again = out.Text;
    T second{};
    BOOL ok = Serializer2::Import(second, static_cast<int>(sizeof(T)), again);
    if (compare && (!ok || std::memcmp(&value, &second, sizeof(T)) != 0))
        std::abort();
}

template <typename T> void Array(char* text, size_t count, bool compare, bool exportable)
{
    // Heap arrays of exactly count values (not std::vector, which packs bools).
    std::unique_ptr<T[]> values(new T[count ? count : 1]());
    int size = static_cast<int>(count * sizeof(T));
    char* cursor = text;
    if (!Serializer2::Import(values.get(), size, cursor) || !exportable)
        return;
    if constexpr (!std::is_same_v<T, int>) {
        Exported out;
        if (!Serializer2::Export(values.get(), size, out.Text) || !out.Text)
            return;
        std::unique_ptr<T[]> second(new T[count ? count : 1]());
        char* again = out.Text;
        BOOL ok = Serializer2::Import(second.get(), size, again);
        if (compare && (!ok || std::memcmp(values.get(), second.get(), count * sizeof(T)) != 0))
            std::abort();
    }
}

template <typename T> void Vector(char* text, bool compare, bool exportable)
{
    std::vector<T> values;
    char* cursor = text;
    if (!Serializer2::Import(values, 0, cursor) || !exportable)
        return;
    if constexpr (!std::is_same_v<T, int> && !std::is_same_v<T, bool>) {
        Exported out;
        if (!Serializer2::Export(values, 0, out.Text) || !out.Text)
            return;
        std::vector<T> second;
        char* again = out.Text;
        BOOL ok = Serializer2::Import(second, 0, again);
        if (compare && (!ok || second != values))
            std::abort();
    }
}

// All three forms of one type.
template <typename T>
void Forms(int form, char* text, size_t count, bool compare, bool arrayWriter = true, bool vectorWriter = true)
{
    switch (form) {
    case 0:
        Single<T>(text, compare);
        break;
    case 1:
        Array<T>(text, count, compare, arrayWriter);
        break;
    default:
        Vector<T>(text, compare, vectorWriter);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t selector = input.Byte();
    size_t count = input.Byte() % 40;
    Fuzz::Text text(input.Data(), input.Size());
    if (!text.Get())
        return 0;
    int form = selector % 3;
    switch ((selector / 3) % 12) {
    case 0:
        Forms<short>(form, text.Get(), count, true);
        break;
    case 1:
        Forms<long long>(form, text.Get(), count, true);
        break;
    case 2:
        Forms<unsigned char>(form, text.Get(), count, true);
        break;
    case 3:
        Forms<unsigned short>(form, text.Get(), count, true);
        break;
    case 4:
        Forms<unsigned int>(form, text.Get(), count, true);
        break;
    case 5:
        Forms<unsigned long long>(form, text.Get(), count, true);
        break;
    case 6:
        Forms<unsigned long>(form, text.Get(), count, true);
        break;
    case 7:
        Forms<CHAR16>(form, text.Get(), count, true);
        break;
    case 8:
        Forms<_GUID>(form, text.Get(), count, true);
        break;
    case 9:
        Forms<int>(form, text.Get(), count, true, false, false);
        break;
    case 10:
        Forms<bool>(form, text.Get(), count, true, true, false);
        break;
    default:
        // Character texts: "%" escapes are read but not written, so no comparison.
        Forms<char>(form, text.Get(), count, false);
        break;
    }
    return 0;
}
