// The record codecs on hostile request text: every record type that has a reader, as one record,
// a fixed array of records and a bracketed list. What was read is written and the writing read
// again (readers and writers differ on purpose, so the two readings are not compared).
// Input: the record type's name and a line feed, [form and array length], then the text. A name
// that names no record picks one by its first byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzRecordList.h"
#include "FuzzSupport.h"

namespace {

struct Exported {
    char* Text = nullptr;
    ~Exported() { Serializer::ReleaseExportString(Text); }
};

template <typename T> void Reread(Exported& out)
{
    if (!out.Text)
        return;
    char* cursor = out.Text;
    T again{};
    Serializer2::Import(again, static_cast<int>(sizeof(T)), cursor);
}

template <typename T> void Forms(int form, char* text, size_t count)
{
    char* cursor = text;
    Exported out;
    if (form == 0) {
        T record{};
        if (Serializer2::Import(record, static_cast<int>(sizeof(T)), cursor) &&
            Serializer2::Export(record, static_cast<int>(sizeof(T)), out.Text))
            Reread<T>(out);
    } else if (form == 1) {
        std::vector<T> records(count ? count : 1);
        int size = static_cast<int>(count * sizeof(T));
        if (Serializer2::Import(records.data(), size, cursor))
            Serializer2::Export(records.data(), size, out.Text);
    } else {
        std::vector<T> records;
        if (Serializer2::Import(records, 0, cursor) && Serializer2::Export(records, 0, out.Text) && out.Text) {
            char* again = out.Text;
            std::vector<T> second;
            Serializer2::Import(second, 0, again);
        }
    }
}

struct Reader {
    const char* Name;
    void (*Read)(int, char*, size_t);
};
#define ORBK_FUZZ_READER(T) {#T, &Forms<T>},
const Reader kReaders[] = {ORBK_FUZZ_RECORDS(ORBK_FUZZ_READER)};
#undef ORBK_FUZZ_READER
constexpr size_t kReaderCount = sizeof(kReaders) / sizeof(kReaders[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const void* end = std::memchr(data, '\n', size < 64 ? size : 64);
    if (!end)
        return 0;
    size_t nameLength = static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
    std::string name(reinterpret_cast<const char*>(data), nameLength);
    const Reader* reader = &kReaders[(nameLength ? data[0] : 0) % kReaderCount];
    for (const Reader& one : kReaders)
        if (name == one.Name)
            reader = &one;

    Fuzz::Input input(data + nameLength + 1, size - nameLength - 1);
    uint8_t shape = input.Byte();
    Fuzz::Text text(input.Data(), input.Size());
    if (text.Get())
        reader->Read(shape % 3, text.Get(), shape / 3 % 4);
    return 0;
}
