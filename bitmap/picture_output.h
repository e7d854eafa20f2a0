// The output layer: the one way out for every picture. The layout handlers
// hand over each composed picture, or each damaged item, with its facts;
// what happens to it (a BMP or PNG file, an inventory line, nothing but the
// checks) was settled once when the run started. Naming, numbering, the
// damage lines and the removal of stale files happen here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bitmap/damage.h"
#include "bitmap/picture_view.h"
#include "bitmap/transparency.h"
#include "driver/shared_state.h"
#include "layouts/item_kinds.h"

struct Selection;

enum class OutputKind : std::uint8_t {
    files,       // a picture file for each picture
    inventory,   // one line of the --list table for each item, no files
    check_only,  // pictures composed, named and counted, nothing written
};

// The format of the picture files, written or named.
enum class PictureFormat : std::uint8_t { bmp, png };

// Where a handler's items come from: the chunk, its layout and the name
// prefix handed down from the entry.
struct ChunkOrigin {
    std::int32_t chunk = 0;
    Layout layout = Layout::split_picture;
    std::string_view prefix = name_prefix;
};

// What is known of an item as it leaves its handler, beside the picture
// itself (handed over as a PictureView).
struct PictureFacts {
    ChunkOrigin origin;
    BlockMethod method = BlockMethod::unknown;
    int palette = -1;  // the palette number a map chose, or -1
    std::int64_t sector = -1;  // for Damage::unreadable_sector: the image's sector number
    // Where the picture's palette is stored: its block's offset in the chunk
    // and the palette's in the decoded block (block << 24 | offset), so that
    // pictures that show one stored palette are known to share it.
    std::uint64_t palette_place = 0;
};

inline constexpr std::int32_t no_picture_number = -1;

// Called for every item handed over, whatever the kind, after it has been
// written or reported: `number` is no_picture_number for an item without
// one; a composed picture has no `damage` and its `picture`, a damaged item
// a null `picture`. For tests and fuzz targets.
using OutputObserver = void (*)(const PictureFacts& facts, std::int32_t number, std::optional<Damage> damage,
                                const PictureView* picture);

struct OutputSettings {
    OutputKind kind = OutputKind::files;
    PictureFormat format = PictureFormat::bmp;
    bool full_range = false;  // colours expanded to 0..255 instead of shifted by three
    std::string folder;       // where the files go, separator included
    std::string named_folder;  // a folder the user named instead (-o DIR), as given; empty: none
    bool gallery = false;     // also the page that shows every item (write_gallery_page)
    bool keep_existing = false;  // -n: a file already there is neither replaced nor removed
    Transparency transparent = Transparency::none;  // PNG entries given alpha 0
    bool palettes = false;    // also the palettes as files (write_palette_files)
    OutputObserver observer = nullptr;
    const Selection* only = nullptr;  // --only: the pictures taken (null: all); outlives the run
};

// Settles the output for the run: the kind, the folder, the names. A
// folder the user named (`named_folder`) is made when missing, for the kinds
// that write files; when it cannot be made or written, prints "output folder
// cannot be written: DIR" and its reason and stops the run.
Step start_output(const OutputSettings& settings);

// Called by the walk before the first chunk (the inventory's header) and
// after the last one, or when the run stops (the count of damaged items).
void begin_output();
void end_output();

// The line on standard error that counts the files -n kept, when it kept any.
void report_kept_files();

// After a run that completed (with or without damage): writes the gallery
// page when the settings ask for one. Stops the run, with its message, when
// the page cannot be written.
Step write_gallery_page();

// After a run that completed: writes OUTDIR/palettes/ when the settings ask
// for it; stops the run, with its message, when a file cannot be written.
Step write_palette_files();

// Whether the pictures handed over are looked at beyond their size: not by
// the inventory (unless an observer watches), which lists sizes alone. A
// picture handed over without its pixels has a null `pixels` and `palette`.
bool output_reads_pixels();

// A composed picture: written under the next number. The output layer sets
// the view's full_range from the run's settings.
Step output_picture(const PictureFacts& facts, const PictureView& picture);

// A damaged picture that keeps its number: reported, no file, a file of its
// name left by an earlier run removed, and the number used up so that the
// pictures after it keep theirs.
Step output_damaged_picture(const PictureFacts& facts, Damage damage);

// A damaged item that hides how many pictures it held: reported, no number.
// Under --only, one outside the selection is reported only once a picture
// of the selection follows (it then moved that picture's number).
void output_damaged_item(const PictureFacts& facts, Damage damage);

// Under --only: whether the picture about to take the next number (from
// `origin`) is taken. Asked before it is decoded or composed.
bool next_picture_wanted(const ChunkOrigin& origin);

// A picture outside the selection, damaged or not: its number used up,
// nothing written, reported or listed.
Step output_unselected_picture(const PictureFacts& facts);

