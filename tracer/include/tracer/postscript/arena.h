// The per-run store behind composite PostScript values: interned names, strings,
// arrays, dictionaries, fonts and file descriptions. Values hold handles into it;
// nothing is freed before the run ends, when the whole arena goes at once. Every
// allocation is counted against the run's memory budget.
#pragma once

#include "tracer/postscript/dictionary.h"
#include "tracer/postscript/fax_decode.h"
#include "tracer/postscript/value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tracer::postscript {

struct PsFont {
    std::string name;
    std::optional<std::vector<std::string>> encoding; // 256 glyph names
    std::array<double, 6> matrix{0.001, 0, 0, 0.001, 0, 0};
    Handle dictionary = 0; // the font's dictionary in the arena
    bool em_units = false; // a Type 42 font: its glyph space has one unit to the em
    // The font name whose installed face draws it when that is not its own name:
    // a stand-in copied and defined under a new name keeps the face it had.
    std::string face;
};

// Parameters of a FlateDecode or LZWDecode filter (its DecodeParms).
struct PsPredictor {
    int predictor = 1; // 1: none, 2: TIFF, 10..15: PNG
    int colors = 1;
    int bits_per_component = 8;
    int columns = 1;
    bool early_change = true; // LZWDecode: the code width grows one code early
    PsFaxParameters fax{};    // CCITTFaxDecode's parameters
};

struct PsFile {
    std::vector<std::string> filters;     // innermost first
    std::vector<PsPredictor> predictors;  // one per filter; only FlateDecode's are used
    std::optional<std::string> end_string;
    std::int64_t end_count = 0; // SubFileDecode: occurrences of the end string that are data
    // The file this one filters; reading a block through a file uses up its sources too.
    std::optional<Handle> source;
    bool closed = false; // its data block was read or skipped
    // Sources other than the program text: a string (or what was left of a file
    // read before this filter was put on it), or a procedure called until it
    // gives an empty string.
    std::optional<std::string> raw;
    std::optional<PsValue> procedure;
    // The decoded bytes once something reads the file, and how far they were read.
    std::optional<std::string> data;
    std::size_t read_at = 0;
    bool jpeg = false; // the last filter was DCTDecode: the data is the JPEG file
    bool reusable = false; // ReusableStreamDecode: resetfile reads it from its start again

    // The program text itself, read from wherever the reader stands.
    [[nodiscard]] bool reads_program() const
    {
        return filters.empty() && !end_string && !raw && !procedure && !data;
    }
};

// A string value's bytes: a view of storage the arena owns. A string made by
// `new_string` has storage of its own; a substring shares its string's, so a
// write through either is seen through both. The length never changes.
class PsString {
public:
    PsString() = default;
    PsString(char* data, std::size_t size) : data_(data), size_(size) {}

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] char* data() { return data_; }
    [[nodiscard]] const char* data() const { return data_; }
    char& operator[](std::size_t i) { return data_[i]; }
    const char& operator[](std::size_t i) const { return data_[i]; }
    [[nodiscard]] char* begin() { return data_; }
    [[nodiscard]] char* end() { return data_ + size_; }
    [[nodiscard]] const char* begin() const { return data_; }
    [[nodiscard]] const char* end() const { return data_ + size_; }

    [[nodiscard]] std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }
    [[nodiscard]] std::string substr(std::size_t from, std::size_t count = std::string::npos) const
    {
        return std::string(view().substr(from, count));
    }
    // Overwrites `count` bytes from `at` with `text` of the same length; the
    // caller has checked that they fit.
    void replace(std::size_t at, std::size_t count, std::string_view text)
    {
        if (count != 0 && count == text.size() && at + count <= size_)
            std::memmove(data_ + at, text.data(), count);
    }

    friend bool operator==(const PsString& a, std::string_view b) { return a.view() == b; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

class PsArena {
public:
    PsArena();

    // Names: the same text always gives the same id.
    NameId intern(std::string_view text);
    [[nodiscard]] std::string_view name_text(NameId id) const { return name_views_[id]; }
    [[nodiscard]] std::optional<NameId> find_name(std::string_view text) const;

    Handle new_string(std::string bytes);
    // `count` bytes of the string `of` from `from`, sharing its storage; the
    // caller has checked the range.
    Handle new_substring(Handle of, std::size_t from, std::size_t count);
    Handle new_array(std::vector<PsValue> elements);
    Handle new_dictionary(PsDictionary entries);
    Handle new_dictionary(); // an empty one, made in place
    Handle new_font(PsFont font);
    Handle new_file(PsFile file);

    // References stay valid while the arena grows (the stores are deques), but
    // callers that allocate inside a loop should fetch again by handle.
    PsString& string(Handle h) { return strings_[h]; }
    std::vector<PsValue>& array(Handle h) { return arrays_[h]; }
    PsDictionary& dictionary(Handle h) { return dictionaries_[h]; }
    PsFont& font(Handle h) { return fonts_[h]; }
    PsFile& file(Handle h) { return files_[h]; }
    [[nodiscard]] const PsString& string(Handle h) const { return strings_[h]; }
    [[nodiscard]] const std::vector<PsValue>& array(Handle h) const { return arrays_[h]; }
    [[nodiscard]] const PsDictionary& dictionary(Handle h) const { return dictionaries_[h]; }

    // The entry of a dictionary under the name `key`, or null.
    [[nodiscard]] const PsValue* dict_find(Handle dict, std::string_view key) const;

    // Sets a dictionary entry, counting a new entry against the budget.
    void dict_set(Handle dict, NameId key, PsValue value);
    // Removes a dictionary entry, if there is one.
    void dict_erase(Handle dict, NameId key);

    // Name lookup goes straight to the system dictionary for names that no other
    // dictionary has ever held: entries are added only through dict_set and
    // new_dictionary, which note every key given to another dictionary.
    void set_system_dictionary(Handle dict) { system_dictionary_ = dict; }
    [[nodiscard]] bool held_outside_system(NameId id) const
    {
        return id >= bindings_.size() || bindings_[id].held_outside_system;
    }
    // The system dictionary's entry for a name no other dictionary holds, read from
    // a table by name id instead of the dictionary's hash (every executed name asks).
    [[nodiscard]] const PsValue* system_binding(NameId id) const
    {
        return bindings_[id].in_system ? &bindings_[id].system_value : nullptr;
    }

    // Bytes taken so far by the run's values; compared with the budget by the executor.
    [[nodiscard]] std::size_t bytes_used() const { return bytes_used_; }
    void note_bytes(std::size_t n) { bytes_used_ += n; }

private:
    struct NameSlot {
        std::uint32_t hash = 0;
        NameId id_plus_one = 0; // 0: empty
    };
    // What lookup needs to know of one name, kept beside it by id.
    struct NameBinding {
        bool held_outside_system = false; // names interned later start false
        bool in_system = false;
        PsValue system_value;
    };

    std::deque<std::string> names_;
    std::vector<std::string_view> name_views_; // by id, into names_
    // Open addressing by a hash of the text; its size is a power of two, kept at
    // most half full.
    std::vector<NameSlot> name_slots_;
    std::vector<NameBinding> bindings_;
    [[nodiscard]] std::size_t find_slot(std::string_view text, std::uint32_t hash) const;
    void grow_name_slots();
    std::deque<std::string> string_storage_; // never resized, so views stay valid
    std::deque<PsString> strings_;
    std::deque<std::vector<PsValue>> arrays_;
    std::deque<PsDictionary> dictionaries_;
    std::deque<PsFont> fonts_;
    std::deque<PsFile> files_;
    std::size_t bytes_used_ = 0;
    Handle system_dictionary_ = ~Handle{0};
    void note_key(Handle dict, NameId key)
    {
        if (dict != system_dictionary_)
            bindings_[key].held_outside_system = true;
    }
};

} // namespace tracer::postscript
