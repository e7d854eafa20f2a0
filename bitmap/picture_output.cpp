/*
 * Receives the pictures and damaged items of a run in order, gives pictures their numbers and
 * passes each on to the outputs the settings ask for: files, inventory lines, gallery, palettes
 * and an observer. start_output comes first, as it copies the settings and clears what an earlier
 * run left. The number comes from run.picture_counter, which moves on for damaged and unselected
 * pictures too, so that a selection does not change the numbers. Gallery items and palettes are
 * gathered on the way and written by their own calls after the pictures.
 */
#include "bitmap/picture_output.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "bitmap/bitmap_writer.h"
#include "bitmap/inventory.h"
#include "bitmap/output_file.h"
#include "bitmap/picture_name.h"
#include "bitmap/png_writer.h"
#include "driver/messages.h"
#include "driver/output_folder.h"
#include "gallery/gallery.h"
#include "palette_files/palette_set.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "selection/selection.h"

namespace {

OutputSettings settings;
// Filled by name_picture; write_picture_file and bare_picture_name read it, so they count on
// name_picture having succeeded for the same picture.
PictureName picture_name;
Gallery gallery;
std::string gallery_page;
int kept_files = 0;

// Under -n a file already at `path` stays as it is, whatever the run would do to it.
bool keeps_existing_file(const std::string& path) {
    // A folder of that name counts as well, so no rename onto it is tried. Each true answer adds
    // to the count, so ask once for each file.
    if (!settings.keep_existing || (!is_regular_file(path) && !is_folder(path))) return false;
    ++kept_files;
    return true;
}
// Damaged items outside the selection, held until a picture of the
// selection shows that they moved its number.
std::vector<std::pair<PictureFacts, Damage>> held_damage;
// Gathered by output_picture, written by write_palette_files.
PaletteSet palette_set;

std::string_view extension_of(PictureFormat format) { return format == PictureFormat::png ? ".PNG" : ".BMP"; }

void notify(const PictureFacts& facts, std::int32_t number, std::optional<Damage> damage,
            const PictureView* picture) {
    // The observer gets either damage or a picture, never both: `picture` is null for a damaged
    // item.
    if (settings.observer != nullptr) settings.observer(facts, number, damage, picture);
}

// Whether a picture gets a file: a PNG needs pixels.
bool gets_a_file(const PictureView& picture) {
    return settings.format != PictureFormat::png || has_png_form(picture);
}

GalleryItem gallery_item(const PictureFacts& facts, std::int32_t number) {
    // Holds what whole and damaged items have in common; the callers add the size or the damage
    // phrase.
    GalleryItem item;
    item.number = number;
    item.chunk = facts.origin.chunk;
    item.palette_number = facts.palette;
    item.layout = layout_name(facts.origin.layout);
    item.method = method_name(facts.method);
    return item;
}

void add_picture_to_gallery(const PictureFacts& facts, std::int32_t number, const PictureView& picture) {
    if (!settings.gallery) return;
    GalleryItem item = gallery_item(facts, number);
    item.width = picture.width;
    item.height = picture.height;
    // An inventory writes no files, so its items have none. A file kept under -n still counts as
    // the picture's file.
    item.has_file = settings.kind == OutputKind::files && gets_a_file(picture);
    add_gallery_item(gallery, item, picture.palette);
}

void add_damage_to_gallery(const PictureFacts& facts, std::int32_t number, Damage damage) {
    if (!settings.gallery) return;
    GalleryItem item = gallery_item(facts, number);
    // The fixed phrase, without the sector number that the damage line carries.
    item.damage = damage_phrase(damage);
    add_gallery_item(gallery, item, nullptr);
}

// Puts picture `number`'s file name into picture_name; stops the run when
// the number has none. Every kind of output names its pictures, so that an
// inventory stops where a run that writes them stops.
Step name_picture(const PictureFacts& facts, std::int32_t number) {
    const std::string_view extension = extension_of(settings.format);
    prepare_picture_name(picture_name, settings.folder, facts.origin.prefix, extension);
    if (set_picture_number(picture_name, number)) return Step::go_on;
    return report_unnameable(facts.origin.prefix, number, extension);
}

// The picture's file name without its folder, as the inventory shows it.
std::string_view bare_picture_name() { return std::string_view(picture_name.path).substr(picture_name.folder.size()); }

void report_damage_line(const PictureFacts& facts, std::int32_t number, Damage damage) {
    // `phrase` only points into `text`, which therefore has to stay alive to the end of the
    // function.
    const std::string text = damage_text(damage, facts.sector);
    const std::string_view phrase = text;
    const int chunk = static_cast<int>(facts.origin.chunk);
    std::fflush(stdout);  // the table's lines before it come first on a shared screen
    // An item that hides its picture count has no number to show, so only its chunk is named.
    if (number == no_picture_number) {
        std::fprintf(stderr, "chunk %d: %.*s\n", chunk, static_cast<int>(phrase.size()), phrase.data());
    } else {
        std::fprintf(stderr, "chunk %d, picture %d: %.*s\n", chunk, static_cast<int>(number),
                     static_cast<int>(phrase.size()), phrase.data());
    }
    // Also counts items without a number; end_output prints the total.
    ++run.damaged_items;
    if (settings.kind == OutputKind::inventory) list_item(facts, number, "-", nullptr, phrase);
}

Step write_picture_file(const PictureFacts& facts, std::int32_t number, const PictureView& picture) {
    const char* path = picture_name.path.c_str();
    // Comes before anything that could remove or replace the file, so that -n also protects it
    // when the picture has no PNG form.
    if (keeps_existing_file(picture_name.path)) return Step::go_on;
    if (settings.format == PictureFormat::png) {
        if (!has_png_form(picture)) {
            std::fprintf(stderr, "warning: chunk %d, picture %d: no pixels, no PNG written\n",
                         static_cast<int>(facts.origin.chunk), static_cast<int>(number));
            // A file left under this name by an earlier run would otherwise pass for this picture.
            // The run goes on, as the archive is not at fault.
            remove_stale_file(path);
            return Step::go_on;
        }
        // Set up before the file is opened, so that a failure here leaves no temporary file
        // behind.
        if (!prepare_png_writer()) {
            const std::string shown = console_path(path);
            print_failure(true, "file write error.[%s]\n", shown.c_str());
            print_reason_text(shown, "the compressor cannot be set up (no memory)");
            return Step::stop_run;
        }
    }
    OutputFile* file = open_output_file(path);
    if (file == nullptr) return Step::stop_run;
    const bool written = settings.format == PictureFormat::png ? write_png(file, picture) : write_bitmap(file, picture);
    // Called even when writing failed: it closes the file, removes the temporary one and prints
    // the reason.
    return close_output_file(file, path, written);
}

// Damaged items outside the selection that moved the number of the
// selected item about to be handed over: reported in their place.
void report_held_damage() {
    for (const auto& [facts, damage] : held_damage) {
        report_damage_line(facts, no_picture_number, damage);
        add_damage_to_gallery(facts, no_picture_number, damage);
        notify(facts, no_picture_number, damage, nullptr);
    }
    // Emptied so that each held item is reported once.
    held_damage.clear();
}

}  // namespace

Step start_output(const OutputSettings& new_settings) {
    settings = new_settings;
    // An empty path makes prepare_picture_name build the name afresh.
    picture_name = {};
    kept_files = 0;
    held_damage.clear();
    clear_gallery(gallery);
    clear_palette_set(palette_set);
    // Only a run that writes files prepares the folder; the other kinds end here without touching
    // the disk.
    if (settings.kind != OutputKind::files) return Step::go_on;
    if (!settings.named_folder.empty()) {
        std::string reason;
        const std::optional<std::string> folder =
            prepare_output_folder(settings.named_folder, folder_separator(), reason);
        if (!folder) {
            const std::string shown = console_path(settings.named_folder);
            print_failure(false, "output folder cannot be written: %s\n", shown.c_str());
            print_reason_text(shown, reason);
            return Step::stop_run;
        }
        // From here on names are built from the folder as prepared, not as the user gave it.
        settings.folder = *folder;
    }
    // Needs the final folder, because temporary files are made in it and leftovers looked for
    // there.
    prepare_output_files(settings.folder);
    return Step::go_on;
}

void begin_output() {
    // The closing counterpart, list_end, is not called from end_output.
    if (settings.kind == OutputKind::inventory) list_header();
}

void end_output() {
    // A run without damage prints no summary at all.
    if (run.damaged_items == 0) return;
    std::fflush(stdout);  // after the table's last lines on a shared screen
    std::fprintf(stderr, "%d damaged item%s skipped\n", run.damaged_items, run.damaged_items == 1 ? "" : "s");
}

bool output_reads_pixels() {
    // False only for a bare inventory; an observer, a gallery or a palette collection each makes
    // it true.
    return settings.kind != OutputKind::inventory || settings.observer != nullptr || settings.gallery || settings.palettes;
}

Step output_picture(const PictureFacts& facts, const PictureView& composed) {
    // Comes before this picture's own output, so that the damage that moved its number is shown
    // ahead of it.
    report_held_damage();
    // Works on a copy of the view, so the run's settings are added without changing the caller's.
    PictureView picture = composed;
    picture.full_range = settings.full_range;
    picture.transparent = settings.transparent;
    // The number is used up even if naming or writing then fails.
    const std::int32_t number = run.picture_counter++;
    Step step = name_picture(facts, number);
    if (step == Step::go_on) {
        if (settings.kind == OutputKind::inventory) {
            // The file column names the file a writing run would make, or "-" for a PNG run's
            // picture without pixels.
            list_item(facts, number, gets_a_file(picture) ? bare_picture_name() : "-", &picture, "ok");
        } else if (settings.kind == OutputKind::files) {
            step = write_picture_file(facts, number, picture);
        }
    }
    // A kept file or a PNG left out gives go_on too, so such pictures still appear in the gallery.
    if (step == Step::go_on) add_picture_to_gallery(facts, number, picture);
    if (step == Step::go_on && settings.palettes)
        note_palette(palette_set, facts.origin.chunk, facts.palette_place, number, picture.palette);
    // Told even when the run is about to stop; the step is not passed on to it.
    notify(facts, number, std::nullopt, &picture);
    return step;
}

Step output_damaged_picture(const PictureFacts& facts, Damage damage) {
    report_held_damage();
    const std::int32_t number = run.picture_counter++;
    // Reported before naming, so the damage line appears even if the number has no name and the
    // run stops.
    report_damage_line(facts, number, damage);
    const Step step = name_picture(facts, number);
    // A good file from an earlier run must not stand in for a picture now damaged. Under -n it
    // stays and is counted as kept.
    if (step == Step::go_on && settings.kind == OutputKind::files && !keeps_existing_file(picture_name.path))
        remove_stale_file(picture_name.path.c_str());
    if (step == Step::go_on) add_damage_to_gallery(facts, number, damage);
    notify(facts, number, damage, nullptr);
    return step;
}

void output_damaged_item(const PictureFacts& facts, Damage damage) {
    // Without a number the item can only be matched by chunk and layout. It takes no number from
    // the counter either.
    if (settings.only != nullptr && !place_selected(*settings.only, facts.origin.chunk, facts.origin.layout)) {
        // If no item of the selection follows, it is never reported and does not enter the damage
        // count.
        held_damage.emplace_back(facts, damage);
        return;
    }
    report_held_damage();
    report_damage_line(facts, no_picture_number, damage);
    add_damage_to_gallery(facts, no_picture_number, damage);
    notify(facts, no_picture_number, damage, nullptr);
}

bool next_picture_wanted(const ChunkOrigin& origin) {
    // Looks at the number the next picture would get without taking it, so this has to be asked
    // before the output call that advances the counter.
    return settings.only == nullptr ||
           picture_selected(*settings.only, run.picture_counter, origin.chunk, origin.layout);
}

Step output_unselected_picture(const PictureFacts& facts) {
    // Named all the same: a run with a selection stops where a full run stops.
    return name_picture(facts, run.picture_counter++);
}

Step write_palette_files() {
    // An inventory may gather palettes as well, but only a run that writes files puts them on
    // disk.
    if (!settings.palettes || settings.kind != OutputKind::files) return Step::go_on;
    return write_palette_set(palette_set, settings.folder, settings.full_range, name_prefix);
}

Step write_gallery_page() {
    // Unlike the palettes, the page is written whatever the kind of output.
    if (!settings.gallery) return Step::go_on;
    const GalleryPageFacts facts{settings.folder, name_prefix, extension_of(settings.format), settings.full_range};
    // The page falls under -n like a picture and adds to the same count.
    if (keeps_existing_file(gallery_path(facts))) return Step::go_on;
    return write_gallery(gallery, facts, gallery_page) ? Step::go_on : Step::stop_run;
}

void report_kept_files() {
    // The count includes the gallery page and the files of damaged pictures, so it is complete
    // only after write_gallery_page.
    if (kept_files > 0)
        std::fprintf(stderr, "%d existing file%s kept (-n)\n", kept_files, kept_files == 1 ? "" : "s");
}
