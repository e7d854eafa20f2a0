/*
 * Collects picture items in memory and turns them into a single HTML page with its own style,
 * script and palette data; the pictures themselves stay in separate files that the page refers to
 * by name. Adding an item stores its palette once in a byte array, found again through a hash
 * table of slots, and leaves the palette's index in the item. Building walks the items in the
 * order they were added and opens a new section whenever the chunk changes, so items should arrive
 * chunk by chunk. The ids, classes and data attributes written by the append functions are what
 * the script looks up, so the two sides must change together.
 */
#include "gallery/gallery.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "bitmap/colour_table.h"
#include "bitmap/output_file.h"
#include "bitmap/picture_name.h"

namespace {

// ---- distinct palettes ----

std::uint64_t palette_hash(const std::uint8_t* palette) {
    // The hash only picks the slot where a probe starts. Equality is decided by comparing the
    // bytes in find_slot, so two palettes with the same hash still get separate entries.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (std::size_t i = 0; i < gallery_palette_bytes; ++i) hash = (hash ^ palette[i]) * 1099511628211ull;
    return hash;
}

// The pointer goes straight into the palettes vector, so it is good only until the next palette is
// inserted. The index counts from zero and is not checked here.
const std::uint8_t* stored_palette(const Gallery& gallery, std::uint32_t index) {
    return gallery.palettes.data() + std::size_t{index} * gallery_palette_bytes;
}

// The slot that holds `palette`, or the free slot where it belongs.
std::size_t find_slot(const Gallery& gallery, const std::uint8_t* palette, std::uint64_t hash) {
    // Masking replaces a modulo, which works because the table starts at 64 slots and only
    // doubles, so its size stays a power of two. The table must not be empty, and it needs a free
    // slot: the loop has no other end when the palette is not stored.
    const std::size_t mask = gallery.slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = gallery.slots[slot];
        // A slot holds the palette's index plus one, so that zero can mean free. Zero has to be
        // tested first, since entry - 1 would otherwise wrap round to a huge index.
        if (entry == 0 || std::memcmp(stored_palette(gallery, entry - 1), palette, gallery_palette_bytes) == 0) {
            return slot;
        }
    }
}

// Keeps the table at most half full, so that a probe ends soon.
void grow_slots_if_needed(Gallery& gallery) {
    // Room is made for one more palette before it is known whether the palette is new. With 64
    // slots and 31 stored, (31 + 1) * 2 = 64 still fits; with 32 stored the sum is 66 and the
    // table doubles to 128, even if the palette then turns out to be a known one.
    const std::size_t stored = distinct_palettes(gallery);
    if (!gallery.slots.empty() && (stored + 1) * 2 <= gallery.slots.size()) return;
    const std::size_t size = gallery.slots.empty() ? 64 : gallery.slots.size() * 2;
    // A new size means a new mask, so the old positions are worthless and every stored palette is
    // placed again from its bytes. The stored palettes are all distinct, so each find_slot below
    // ends at a free slot.
    gallery.slots.assign(size, 0);
    for (std::uint32_t i = 0; i < stored; ++i) {
        const std::uint8_t* palette = stored_palette(gallery, i);
        gallery.slots[find_slot(gallery, palette, palette_hash(palette))] = i + 1;
    }
}

std::int32_t palette_index(Gallery& gallery, const std::uint8_t* palette) {
    // Growing has to come before the search, because it moves entries and would make a slot found
    // earlier wrong. It also creates the table on first use.
    grow_slots_if_needed(gallery);
    const std::size_t slot = find_slot(gallery, palette, palette_hash(palette));
    if (gallery.slots[slot] == 0) {
        // The bytes go in first, so the count read on the next line already includes them and
        // equals the new index plus one: the first palette stores 1 in its slot and returns 0. The
        // source must not lie inside gallery.palettes itself, as the insert may move that storage.
        gallery.palettes.insert(gallery.palettes.end(), palette, palette + gallery_palette_bytes);
        gallery.slots[slot] = static_cast<std::uint32_t>(distinct_palettes(gallery));
    }
    return static_cast<std::int32_t>(gallery.slots[slot] - 1);
}

// ---- page text ----

void append_number(std::string& out, std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room. No terminator is written, hence the append by range.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A number, or "-" when it is not known.
void append_fact(std::string& out, std::int32_t value) {
    if (value < 0) {
        out += '-';
    } else {
        append_number(out, value);
    }
}

void append_file_name(std::string& out, const GalleryPageFacts& facts, std::int32_t number) {
    // Exactly three characters without a terminator, so the length is given when they are
    // appended.
    char digits[3];
    number_characters(number, digits);
    out.append(facts.prefix);
    out.append(digits, 3);
    out.append(facts.extension);
}

// `count` is a multiple of three here, so no padding is needed.
void append_base64(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Three bytes become four characters: 0, 0, 255 gives v = 255, whose six-bit groups 0, 0, 3
    // and 63 are written as "AAD/". One or two bytes left over at the end would be dropped without
    // notice.
    for (std::size_t i = 0; i + 2 < count; i += 3) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        // v has 24 bits, so this shift leaves just the top six and needs no mask.
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
}

// Negative sizes, which the caption shows as unknown, count as no pixels too. This must hold
// before display_factor is called, which divides by the longer side.
bool has_pixels(const GalleryItem& item) { return item.width > 0 && item.height > 0; }

// Must agree with the last branch of append_picture_or_placeholder: the script reads data-factor
// from any figure that contains an image, and append_item writes that attribute on the strength of
// this test.
bool shows_image(const GalleryItem& item) { return item.damage.empty() && has_pixels(item) && item.has_file; }

// Small pictures are shown larger by a whole factor, so that a 16-pixel
// sprite stays visible and every pixel stays square; the style keeps large
// ones within the column.
std::int32_t display_factor(const GalleryItem& item) {
    constexpr std::int32_t target = 128;
    // The dialog's zoom list offers 1 to 8, so a higher limit needs more options there, or the
    // view could not open at the card's factor.
    constexpr std::int32_t most = 8;
    const std::int32_t side = item.width > item.height ? item.width : item.height;
    // Whole division: a 16-pixel side gives 8, a 48-pixel side gives 2 (shown at 96), an 8-pixel
    // side gives 16 and is held to 8, and a 320-pixel side gives 0 and is raised to 1.
    const std::int32_t factor = target / side;
    return factor < 1 ? 1 : factor > most ? most : factor;
}

// The hidden rule needs its !important, because figures and placeholders set their own display
// value, which would otherwise win over the hidden attribute and leave filtered items on screen.
// With max-width, height:auto keeps a picture's proportions when the column narrows it. The swatch
// grid's 16 columns lay the 256 colours out as a square.
constexpr std::string_view page_style = R"(<style>
body{margin:0;font:13px/1.35 system-ui,sans-serif;background:#f4f4f2;color:#222}
header{position:sticky;top:0;z-index:1;background:#263238;color:#eee;padding:8px 16px}
header h1{font-size:16px;margin:0 0 6px;font-weight:600;overflow-wrap:anywhere}
header label,header form{margin-right:14px}
header form{display:inline}
header input{width:11em}
#found{margin-left:6px;color:#ffcc80}
main{padding:8px 16px;display:flex;flex-wrap:wrap;align-items:flex-start;gap:0 14px}
section{max-width:100%}
h2{font-size:13px;margin:10px 0 4px;padding:2px 0;border-bottom:1px solid #ccc;color:#455a64}
figure{display:inline-block;vertical-align:top;margin:0 6px 6px 0;padding:4px;background:#fff;border:1px solid #ddd;max-width:100%;box-sizing:border-box;cursor:pointer}
figure.damaged{background:#fff3f0;border-color:#e57373;cursor:default}
figure.found{outline:3px solid #f57c00;outline-offset:1px}
figure img{display:block;image-rendering:pixelated;max-width:100%;height:auto;background:repeating-conic-gradient(#ddd 0 25%,#fff 0 50%) 0 0/16px 16px}
.none{display:flex;align-items:center;justify-content:center;min-width:96px;min-height:48px;padding:4px;background:#eee;color:#666;font-style:italic;text-align:center}
.damaged .none{background:#ffe0da;color:#b71c1c;font-style:normal}
figcaption{font-size:11px;color:#555;white-space:nowrap;margin-top:2px}
figcaption b{color:#222}
[hidden]{display:none!important}
dialog{max-width:95vw;max-height:95vh;overflow:auto;border:1px solid #888;padding:12px}
dialog img{image-rendering:pixelated;display:block;margin:6px 0;background:repeating-conic-gradient(#ddd 0 25%,#fff 0 50%) 0 0/16px 16px}
#kin{max-height:8em;overflow:auto;margin-top:6px}
#kin button{font:11px monospace;margin:0 3px 3px 0}
#swatches{display:grid;grid-template-columns:repeat(16,16px);grid-auto-rows:16px;gap:1px;margin-top:6px}
#swatches div{width:16px;height:16px}
</style>
)";

// Nothing runs over the items while the page opens: the script only sets
// handlers, and each one looks up what it needs when it is used. The
// filters show and hide figures through their data attributes; the search
// box jumps to a number (decimal or 0x hex) or a file name; a click opens
// the dialog with the picture at its card's factor, its palette (from the
// list of distinct palettes), and the other pictures that share it; the
// arrow keys step through the figures shown.
constexpr std::string_view page_script = R"(<script>
(function(){
var main=document.querySelector('main'),figures=main.getElementsByTagName('figure');
var layout=document.getElementById('layout'),status=document.getElementById('status'),shown=document.getElementById('shown');
function filter(){
  var l=layout.value,s=status.value,count=0,sections=main.children;
  for(var i=0;i<figures.length;i++){
    var f=figures[i],show=(l==='all'||f.dataset.layout===l)&&(s==='all'||f.dataset.status===s);
    f.hidden=!show;if(show)count++;
  }
  for(var j=0;j<sections.length;j++)sections[j].hidden=!sections[j].querySelector('figure:not([hidden])');
  shown.textContent=count+' of '+figures.length+' items shown';
}
layout.onchange=filter;status.onchange=filter;

var search=document.getElementById('search'),found=document.getElementById('found'),prefix=main.dataset.prefix.toUpperCase(),marked=null;
// A picture's number from what was typed, or -1. Names are the prefix and
// three characters: 0-9 and A-Z for the 256s, hex digits for the rest.
function numberOf(text){
  var t=text.trim().toUpperCase(),m;
  if(/^[0-9]+$/.test(t))return parseInt(t,10);
  if((m=/^0X([0-9A-F]+)$/.exec(t)))return parseInt(m[1],16);
  t=t.replace(/\.(BMP|PNG)$/,'');
  if(t.length!==prefix.length+3||t.slice(0,prefix.length)!==prefix)return -1;
  var v=0;
  for(var i=prefix.length;i<t.length;i++){
    var c=t.charCodeAt(i),d=c>=48&&c<=57?c-48:c>=65&&c<=90?c-55:-1;
    if(d<0||(i>prefix.length&&d>15))return -1;
    v=v*16+d;
  }
  return v;
}
function figureOf(number){return number>=0?main.querySelector('figure[data-number="'+number+'"]'):null;}
function nameOf(f){var b=f.querySelector('figcaption b');return b?b.textContent:'';}
function jump(text){
  var f=figureOf(numberOf(text));
  if(marked)marked.classList.remove('found');
  marked=null;
  if(!f){found.textContent=text.trim()?'no picture '+text.trim():'';return;}
  if(f.hidden){layout.value='all';status.value='all';filter();}
  marked=f;f.classList.add('found');
  f.scrollIntoView({block:'center'});
  f.tabIndex=-1;f.focus({preventScroll:true});
  found.textContent=nameOf(f)+' #'+f.dataset.number;
}
document.getElementById('find').onsubmit=function(e){e.preventDefault();jump(search.value);};

var view=document.getElementById('view'),big=document.getElementById('big'),facts=document.getElementById('facts'),swatches=document.getElementById('swatches'),zoom=document.getElementById('zoom');
var kin=document.getElementById('kin'),kinCount=document.getElementById('kin-count'),current=null,groups=null;
function openable(f){return f.dataset.colours!==undefined&&!f.hidden;}
// The card's size over its factor is the picture's own, whether or not the
// card's image has loaded yet.
function size(){
  var img=current&&current.querySelector('img');
  if(!img)return;
  var factor=+current.dataset.factor;
  big.width=img.getAttribute('width')/factor*zoom.value;big.height=img.getAttribute('height')/factor*zoom.value;
}
zoom.onchange=size;
function colourSwatches(index){
  var p=atob(palettes[index]),html='';
  for(var k=0;k<256;k++){
    var c='#';
    for(var b=0;b<3;b++)c+=(256+p.charCodeAt(3*k+b)).toString(16).slice(1);
    html+='<div style="background:'+c+'" title="'+k+': '+c+'"></div>';
  }
  return html;
}
function sharing(f){
  if(!groups){
    groups={};
    for(var i=0;i<figures.length;i++){
      var c=figures[i].dataset.colours;
      if(c!==undefined)(groups[c]||(groups[c]=[])).push(figures[i]);
    }
  }
  return groups[f.dataset.colours];
}
function show(f){
  current=f;
  var img=f.querySelector('img');
  big.hidden=!img;
  if(img){big.src=img.getAttribute('src');zoom.value=f.dataset.factor;size();}
  facts.innerHTML=f.querySelector('figcaption').innerHTML;
  swatches.innerHTML=colourSwatches(+f.dataset.colours);
  var others=sharing(f),html='';
  for(var i=0;i<others.length;i++){
    if(others[i]!==f)html+='<button data-number="'+others[i].dataset.number+'">'+nameOf(others[i])+'</button>';
  }
  kinCount.textContent=(others.length-1)+(others.length===2?' other picture shares':' other pictures share')+' this palette';
  kin.innerHTML=html;
  if(!view.open)view.showModal();
}
function step(direction){
  var i=Array.prototype.indexOf.call(figures,current);
  for(i+=direction;i>=0&&i<figures.length;i+=direction){
    if(openable(figures[i])){show(figures[i]);return;}
  }
}
main.onclick=function(e){
  var f=e.target.closest('figure');
  if(f&&openable(f))show(f);
};
main.onkeydown=function(e){
  var f=e.target.closest('figure');
  if(e.key==='Enter'&&f&&openable(f))show(f);
};
kin.onclick=function(e){
  var b=e.target.closest('button'),f=b&&figureOf(+b.dataset.number);
  if(f)show(f);
};
document.addEventListener('keydown',function(e){
  if(!view.open||(e.key!=='ArrowLeft'&&e.key!=='ArrowRight'))return;
  e.preventDefault();
  step(e.key==='ArrowLeft'?-1:1);
});
document.getElementById('previous').onclick=function(){step(-1);};
document.getElementById('next').onclick=function(){step(1);};
document.getElementById('close').onclick=function(){view.close();};
view.onclick=function(e){if(e.target===view)view.close();};
})();
</script>
)";

void append_head(std::string& page, const Gallery& gallery, const GalleryPageFacts& facts) {
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>dat2bmp: ";
    append_number(page, static_cast<std::int64_t>(gallery.items.size()));
    page += " items in ";
    // An empty folder means the current directory and is shown as a dot.
    append_escaped(page, facts.folder.empty() ? std::string_view(".") : facts.folder);
    page += "</title>\n";
    page += page_style;
    page += "</head>\n";
}

// The layouts in the order they first occur, for the filter.
void append_layout_options(std::string& page, const Gallery& gallery) {
    // The views point at the items' own text, which stays put because the gallery is not changed
    // while the page is built. Each item is checked against the names seen so far, which is quick
    // as long as there are few distinct layouts.
    std::vector<std::string_view> seen;
    for (const GalleryItem& item : gallery.items) {
        bool known = false;
        for (const std::string_view name : seen) known = known || name == item.layout;
        if (known) continue;
        seen.push_back(item.layout);
        // Without a value attribute, an option's value is its text. The filter compares that with
        // the figure's data-layout, so both are written from item.layout through the same
        // escaping.
        page += "<option>";
        append_escaped(page, item.layout);
        page += "</option>";
    }
}

void append_header(std::string& page, const Gallery& gallery, const GalleryPageFacts& facts) {
    std::int64_t pictures = 0;
    std::int64_t damaged = 0;
    for (const GalleryItem& item : gallery.items) {
        // The two counts are independent: a damaged item that has a number adds one to each, and
        // an undamaged item without a number adds to neither.
        pictures += item.number != gallery_no_number;
        damaged += !item.damage.empty();
    }
    page += "<body>\n<header><h1>dat2bmp: pictures in ";
    append_escaped(page, facts.folder.empty() ? std::string_view(".") : facts.folder);
    page += "</h1>\n<label>layout <select id=\"layout\"><option>all</option>";
    append_layout_options(page, gallery);
    // The option texts are also the values the filter compares with data-status, so they must
    // match the words append_item writes.
    page += "</select></label><label>status <select id=\"status\"><option>all</option><option>ok</option>"
            "<option>damaged</option></select></label><form id=\"find\"><input id=\"search\" type=\"search\" "
            "placeholder=\"number or name\" aria-label=\"jump to a picture by number or name\">"
            "<span id=\"found\"></span></form>";
    append_number(page, pictures);
    page += " pictures, ";
    append_number(page, damaged);
    page += " damaged items, ";
    append_number(page, static_cast<std::int64_t>(distinct_palettes(gallery)));
    // The count the filters update, written whole so that no script runs
    // over the items while the page opens.
    page += " palettes. <span id=\"shown\">";
    // Nothing is hidden when the page opens, so both numbers are the item count. The wording has
    // to match the text that filter() builds in the script, which replaces the whole span.
    append_number(page, static_cast<std::int64_t>(gallery.items.size()));
    page += " of ";
    append_number(page, static_cast<std::int64_t>(gallery.items.size()));
    // The script reads this prefix to decode a typed file name. After the prefix, the first
    // character may be 0-9 or A-Z and the other two are hex digits: A1F gives 10, then 10 * 16 + 1
    // = 161, then 161 * 16 + 15 = 2591.
    page += " items shown</span></header>\n<main data-prefix=\"";
    append_escaped(page, facts.prefix);
    page += "\">\n";
}

void append_chunk_start(std::string& page, const GalleryItem& item) {
    // Leaves the section open; build_gallery_page closes it when the chunk changes or the items
    // end. The filter hides a whole section once none of its figures is shown.
    page += "<section><h2>chunk ";
    append_number(page, item.chunk);
    page += " &middot; ";
    append_escaped(page, item.layout);
    page += "</h2>\n";
}

void append_picture_or_placeholder(std::string& page, const GalleryItem& item, const GalleryPageFacts& facts) {
    // Damage is tested first, so a damaged item shows its message whatever its size or file. The
    // pixel test must come before the last branch, where display_factor would divide by zero for
    // an empty picture.
    if (!item.damage.empty()) {
        page += "<div class=\"none\">";
        append_escaped(page, item.damage);
        page += "</div>";
    } else if (!has_pixels(item)) {
        page += "<div class=\"none\">no pixels</div>";
    } else if (!item.has_file) {
        page += "<div class=\"none\">no file</div>";
    } else {
        const std::int32_t factor = display_factor(item);
        // Lazy: a page of thousands of pictures draws its first screen
        // without waiting for the others, which load as they come into view.
        page += "<img src=\"";
        append_file_name(page, facts, item.number);
        page += "\" loading=\"lazy\" decoding=\"async\" width=\"";
        // Widened before the multiplication so that a large width cannot overflow 32 bits. The
        // script divides this attribute by data-factor to get the picture's own size back: 48
        // pixels at factor 2 are written as 96, and 96 / 2 times the zoom sizes the dialog's
        // image.
        append_number(page, std::int64_t{item.width} * factor);
        page += "\" height=\"";
        append_number(page, std::int64_t{item.height} * factor);
        page += "\" alt=\"\">";
    }
}

void append_caption(std::string& page, const GalleryItem& item, const GalleryPageFacts& facts) {
    page += "<figcaption>";
    if (item.number != gallery_no_number) {
        // The script takes the text of this element as the picture's name, for the search result
        // and the buttons of pictures sharing a palette, so it should hold the name and nothing
        // else. The dialog also copies the caption's whole markup.
        page += "<b>";
        append_file_name(page, facts, item.number);
        page += item.has_file ? "</b> #" : "</b> not written #";
        append_number(page, item.number);
    } else {
        page += "<b>item without a number</b>";
    }
    page += "<br>chunk ";
    append_number(page, item.chunk);
    page += " &middot; ";
    append_escaped(page, item.layout);
    page += "<br>";
    append_escaped(page, item.method);
    page += " &middot; ";
    // Only a negative side counts as unknown here. A size of zero is printed as it is, although
    // the card above then says that there are no pixels.
    if (item.width < 0 || item.height < 0) {
        page += "size -";
    } else {
        append_number(page, item.width);
        page += "&times;";
        append_number(page, item.height);
    }
    page += " &middot; palette ";
    // This is the item's palette_number, not its index among the distinct palettes, which goes
    // into data-colours instead.
    append_fact(page, item.palette_number);
    page += "</figcaption>";
}

void append_item(std::string& page, const GalleryItem& item, const GalleryPageFacts& facts) {
    const bool damaged = !item.damage.empty();
    page += damaged ? "<figure class=\"damaged\" data-status=\"damaged\"" : "<figure data-status=\"ok\"";
    page += " data-layout=\"";
    append_escaped(page, item.layout);
    page += '"';
    // The search box and the palette buttons find a figure by this attribute, so an item without a
    // number cannot be reached through them. If two items had the same number, the first on the
    // page would be found.
    if (item.number != gallery_no_number) {
        page += " data-number=\"";
        append_number(page, item.number);
        page += '"';
    }
    // A figure without this attribute does not open: clicks ignore it and the arrow keys pass over
    // it. A damaged item whose palette was given still opens, showing its colours without a
    // picture.
    if (item.colours >= 0) {
        page += " data-colours=\"";
        append_number(page, item.colours);
        page += '"';
    }
    if (shows_image(item)) {
        page += " data-factor=\"";
        append_number(page, display_factor(item));
        page += '"';
    }
    page += '>';
    append_picture_or_placeholder(page, item, facts);
    append_caption(page, item, facts);
    page += "</figure>\n";
}

// Each distinct palette once: its 256 colours as red, green and blue bytes,
// expanded as the picture files expand them, in base64 (1,024 characters).
void append_palettes(std::string& page, const Gallery& gallery, const GalleryPageFacts& facts) {
    // Declared outside any function, so that the main script, which wraps itself in one, can read
    // it as a global. The entries follow the stored order, which makes data-colours a direct index
    // into the list.
    page += "<script>\nvar palettes=[\n";
    const std::size_t count = distinct_palettes(gallery);
    std::uint8_t rgb[256 * 3];
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint8_t* palette = stored_palette(gallery, static_cast<std::uint32_t>(p));
        for (std::size_t c = 0; c < 256; ++c) {
            // The colours are written in red, green, blue order because the script reads channel b
            // of colour k at byte 3 * k + b of the decoded string. The 768 bytes divide evenly by
            // three, as append_base64 needs.
            const Rgb colour = palette_colour(palette, c, facts.full_range);
            rgb[3 * c] = colour.red;
            rgb[3 * c + 1] = colour.green;
            rgb[3 * c + 2] = colour.blue;
        }
        page += '"';
        append_base64(page, rgb, sizeof rgb);
        // The last entry gets no comma, and a gallery without palettes leaves a valid empty list.
        page += p + 1 < count ? "\",\n" : "\"\n";
    }
    page += "];\n</script>\n";
}

// Every whole factor a card can have is a zoom step, so that the view
// opens at the card's.
constexpr std::string_view page_dialog =
    "<dialog id=\"view\"><button id=\"close\">close</button> <button id=\"previous\" title=\"left arrow\">"
    "&larr;</button> <button id=\"next\" title=\"right arrow\">&rarr;</button> <label>zoom <select id=\"zoom\">"
    "<option>1</option><option>2</option><option>3</option><option>4</option><option>5</option><option>6</option>"
    "<option>7</option><option>8</option></select></label><p id=\"facts\"></p>"
    "<img id=\"big\" alt=\"\"><div id=\"swatches\"></div><p id=\"kin-count\"></p><div id=\"kin\"></div>"
    "</dialog>\n";

}  // namespace

void clear_gallery(Gallery& gallery) {
    // All three go together: slots left behind would refer to palettes that no longer exist. The
    // emptied table is set up again at 64 slots by the next palette.
    gallery.items.clear();
    gallery.palettes.clear();
    gallery.slots.clear();
}

void add_gallery_item(Gallery& gallery, GalleryItem item, const std::uint8_t* palette) {
    // Overwrites whatever the caller put in colours. A null palette is allowed and leaves the item
    // without an index; otherwise gallery_palette_bytes bytes are read from the pointer and
    // copied, so the caller may reuse its buffer afterwards.
    item.colours = palette == nullptr ? gallery_unknown : palette_index(gallery, palette);
    gallery.items.push_back(item);
}

// Exact, since palette_index appends whole palettes.
std::size_t distinct_palettes(const Gallery& gallery) { return gallery.palettes.size() / gallery_palette_bytes; }

void append_escaped(std::string& out, std::string_view text) {
    // One pass over the source, so the ampersands of the entities written here are not escaped
    // again. Both kinds of quote are covered, which lets the result stand in a quoted attribute as
    // well as in text.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Control characters, tabs and line breaks among them, are dropped. The cast
                // matters where char is signed: bytes from 0x80 up would compare as negative and
                // be lost, breaking UTF-8 names.
                if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
        }
    }
}

void build_gallery_page(const Gallery& gallery, const GalleryPageFacts& facts, std::string& page) {
    // Clearing rather than replacing the string lets a caller that passes the same one again reuse
    // its memory.
    page.clear();
    // An estimate to avoid repeated copying, not a limit. A palette takes 1,024 characters of
    // base64 plus its quotes, comma and line break, just under the 1,030 allowed.
    page.reserve(8192 + gallery.items.size() * 320 + distinct_palettes(gallery) * 1030);
    append_head(page, gallery, facts);
    append_header(page, gallery, facts);
    bool in_section = false;
    std::int32_t chunk = -1;
    for (const GalleryItem& item : gallery.items) {
        // The flag is needed besides the number: a first item whose chunk is -1 would equal the
        // starting value and get no section. Only neighbours are compared, so a chunk that comes
        // back later opens a second section.
        if (!in_section || item.chunk != chunk) {
            if (in_section) page += "</section>\n";
            append_chunk_start(page, item);
            in_section = true;
            chunk = item.chunk;
        }
        append_item(page, item, facts);
    }
    if (in_section) page += "</section>\n";
    page += "</main>\n";
    page += page_dialog;
    append_palettes(page, gallery, facts);
    // Has to follow the header, main and dialog, because the script looks up their elements as
    // soon as the browser reaches it and would find nothing if it came earlier.
    page += page_script;
    page += "</body>\n</html>\n";
}

std::string gallery_path(const GalleryPageFacts& facts) {
    // The parts are joined as they are, so a folder must bring its own trailing separator. Image
    // names in the page carry no folder, so a browser looks for the pictures beside this file.
    std::string path(facts.folder);
    path += facts.prefix;
    path += ".HTML";
    return path;
}

bool write_gallery(const Gallery& gallery, const GalleryPageFacts& facts, std::string& page) {
    // The text is built in the caller's string before the file is opened, so it is there even when
    // this function returns false.
    build_gallery_page(gallery, facts, page);
    const std::string path = gallery_path(facts);
    OutputFile* file = open_output_file(path.c_str());
    if (file == nullptr) return false;
    const bool written = write_bytes(file, page.data(), page.size());
    // The file is closed even after a failed write, with the outcome passed along, and any answer
    // other than go_on is reported as failure.
    return close_output_file(file, path.c_str(), written) == Step::go_on;
}
