#include "bitmap/picture_output.h"

#include <cstdio>

#include "bitmap/bitmap_writer.h"
#include "bitmap/inventory.h"
#include "bitmap/output_file.h"
#include "bitmap/picture_name.h"
#include "bitmap/png_writer.h"
#include "driver/messages.h"
#include "driver/output_folder.h"
#include "gallery/gallery.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

OutputSettings settings;
PictureName picture_name;
Gallery gallery;
std::string gallery_page;

std::string_view extension_of(PictureFormat format) { return format == PictureFormat::png ? ".PNG" : ".BMP"; }

void notify(const PictureFacts& facts, std::int32_t number, std::optional<Damage> damage) {
    if (settings.observer != nullptr) settings.observer(facts, number, damage);
}

// Whether the picture just composed gets a file: a PNG needs pixels.
bool gets_a_file() { return settings.format != PictureFormat::png || has_png_form(composed_picture(false)); }

GalleryItem gallery_item(const PictureFacts& facts, std::int32_t number) {
    GalleryItem item;
    item.number = number;
    item.chunk = facts.origin.chunk;
    item.palette_number = facts.palette;
    item.layout = layout_name(facts.origin.layout);
    item.method = method_name(facts.method);
    return item;
}

void add_picture_to_gallery(const PictureFacts& facts, std::int32_t number) {
    if (!settings.gallery) return;
    const PictureView picture = composed_picture(settings.full_range);
    GalleryItem item = gallery_item(facts, number);
    item.width = picture.width;
    item.height = picture.height;
    item.has_file = settings.kind == OutputKind::files && gets_a_file();
    add_gallery_item(gallery, item, picture.palette);
}

void add_damage_to_gallery(const PictureFacts& facts, std::int32_t number, Damage damage) {
    if (!settings.gallery) return;
    GalleryItem item = gallery_item(facts, number);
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
    const std::string_view phrase = damage_phrase(damage);
    const int chunk = static_cast<int>(facts.origin.chunk);
    if (number == no_picture_number) {
        std::fprintf(stderr, "chunk %d: %.*s\n", chunk, static_cast<int>(phrase.size()), phrase.data());
    } else {
        std::fprintf(stderr, "chunk %d, picture %d: %.*s\n", chunk, static_cast<int>(number),
                     static_cast<int>(phrase.size()), phrase.data());
    }
    ++run.damaged_items;
    if (settings.kind == OutputKind::inventory) list_item(facts, number, "-", false, phrase);
}

Step write_picture_file(const PictureFacts& facts, std::int32_t number) {
    const PictureView picture = composed_picture(settings.full_range);
    const char* path = picture_name.path.c_str();
    if (settings.format == PictureFormat::png) {
        if (!has_png_form(picture)) {
            std::fprintf(stderr, "warning: chunk %d, picture %d: no pixels, no PNG written\n",
                         static_cast<int>(facts.origin.chunk), static_cast<int>(number));
            remove_stale_file(path);
            return Step::go_on;
        }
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
    return close_output_file(file, path, written);
}

}  // namespace

Step start_output(const OutputSettings& new_settings) {
    settings = new_settings;
    picture_name = {};
    clear_gallery(gallery);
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
        settings.folder = *folder;
    }
    prepare_output_files(settings.folder);
    return Step::go_on;
}

void begin_output() {
    if (settings.kind == OutputKind::inventory) list_header();
}

void end_output() {
    if (run.damaged_items > 0) std::fprintf(stderr, "%d damaged items skipped\n", run.damaged_items);
}

Step output_picture(const PictureFacts& facts) {
    const std::int32_t number = run.picture_counter++;
    Step step = name_picture(facts, number);
    if (step == Step::go_on) {
        if (settings.kind == OutputKind::inventory) {
            list_item(facts, number, gets_a_file() ? bare_picture_name() : "-", true, "ok");
        } else if (settings.kind == OutputKind::files) {
            step = write_picture_file(facts, number);
        }
    }
    if (step == Step::go_on) add_picture_to_gallery(facts, number);
    notify(facts, number, std::nullopt);
    return step;
}

Step output_damaged_picture(const PictureFacts& facts, Damage damage) {
    const std::int32_t number = run.picture_counter++;
    report_damage_line(facts, number, damage);
    const Step step = name_picture(facts, number);
    if (step == Step::go_on && settings.kind == OutputKind::files) remove_stale_file(picture_name.path.c_str());
    if (step == Step::go_on) add_damage_to_gallery(facts, number, damage);
    notify(facts, number, damage);
    return step;
}

void output_damaged_item(const PictureFacts& facts, Damage damage) {
    report_damage_line(facts, no_picture_number, damage);
    add_damage_to_gallery(facts, no_picture_number, damage);
    notify(facts, no_picture_number, damage);
}

Step write_gallery_page() {
    if (!settings.gallery) return Step::go_on;
    const GalleryPageFacts facts{settings.folder, name_prefix, extension_of(settings.format), settings.full_range};
    return write_gallery(gallery, facts, gallery_page) ? Step::go_on : Step::stop_run;
}
