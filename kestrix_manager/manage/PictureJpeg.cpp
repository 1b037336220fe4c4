// JPEG, through libjpeg: rows as libjpeg gives them; a picture of several scans held as
// its coefficients, within bounds.
#include "kestrix_manager/manage/PictureReaders.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <vector>

namespace manage {
namespace picture {
namespace {

// libjpeg's own bound on a side is the one told for JPEG.
static_assert(kMaxJpegSide == JPEG_MAX_DIMENSION);

// The stream's source (the head that told the format, then the file), and the end of a
// cut file read as the end of the picture (the rows not there are left grey, as
// libjpeg's own file source does). A read the pace stops ends the decoding.
struct JpegSource {
    jpeg_source_mgr manager;
    PictureStream* stream;
    JOCTET buffer[4096];  // as libjpeg's own source: a read goes on with what has come
};

void JpegSourceStart(j_decompress_ptr) {}

void JpegExit(j_common_ptr info);

boolean JpegSourceFill(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    size_t got = source->stream->read(source->buffer, sizeof source->buffer);
    if (got == 0) {
        if (source->stream->pace.stopped() != PictureRead::Read)
            JpegExit(reinterpret_cast<j_common_ptr>(info));
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void JpegSourceSkip(j_decompress_ptr info, long count) {
    auto* source = &reinterpret_cast<JpegSource*>(info->src)->manager;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        JpegSourceFill(info);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void JpegSourceEnd(j_decompress_ptr) {}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JpegExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegMessage(j_common_ptr) {}

// libjpeg calls its progress monitor for each row band of each scan it takes in, and
// for each row it gives: there the scans are counted and Cancel is asked, and either
// ends the read through the error's jump.
struct JpegProgress {
    jpeg_progress_mgr manager;
    ReadPace* pace;
};

void JpegMonitor(j_common_ptr common) {
    auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
    const auto* info = reinterpret_cast<j_decompress_ptr>(common);
    // A call is a band of up to 16 rows while scans are taken in, a row when rows are given.
    if (info->input_scan_number > kMaxJpegScans ||
        progress->pace->stop(static_cast<std::uint64_t>(info->image_width) * 16))
        JpegExit(common);
}

// What libjpeg keeps of a picture of several scans until its last: every component's
// coefficients, 64 of 2 bytes a block, in rows and columns of whole sampling units.
std::uint64_t JpegCoefficientBytes(const jpeg_decompress_struct& info) {
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto roundUp = [](std::uint64_t n, std::uint64_t unit) { return unit ? (n + unit - 1) / unit * unit : n; };
        bytes += roundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor)) *
                 roundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor)) *
                 DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// libjpeg's state, freed however the read ends (a jump, an exception from the rows). Made
// of nothing until created, which libjpeg's destroy takes as nothing to free.
struct JpegOwner {
    jpeg_decompress_struct info{};
    ~JpegOwner() { jpeg_destroy_decompress(&info); }
};

} // namespace

PictureRead ReadJpeg(PictureStream& stream, PictureRows& rows, ReadPace& pace) {
    JpegSource source{};
    source.stream = &stream;
    source.manager.init_source = JpegSourceStart;
    source.manager.fill_input_buffer = JpegSourceFill;
    source.manager.skip_input_data = JpegSourceSkip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = JpegSourceEnd;
    JpegError error;
    JpegProgress progress{};
    progress.manager.progress_monitor = JpegMonitor;
    progress.pace = &pace;
    JpegOwner owner;
    jpeg_decompress_struct& info = owner.info;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegExit;
    error.manager.output_message = JpegMessage;
    // Made before the jump point, so a jump back frees them.
    std::vector<JSAMPLE> line;
    std::vector<JSAMPLE> cmykLine;
    volatile PictureRead outcome = PictureRead::Damaged;
    if (setjmp(error.jump)) {
        if (pace.stopped() != PictureRead::Read)
            return pace.stopped();
        // libjpeg's own bound on a side, below ours: told as a picture too large.
        return error.manager.msg_code == JERR_IMAGE_TOO_BIG ? PictureRead::TooLarge : outcome;
    }
    jpeg_create_decompress(&info);
    info.src = &source.manager;
    info.progress = &progress.manager;
    // Nothing libjpeg keeps may pass this, whatever it asks for.
    info.mem->max_memory_to_use = static_cast<long>(kMaxJpegCoefficientBytes + (16u << 20));
    jpeg_read_header(&info, TRUE);
    // The size is known from the header: checked before anything of its size is taken.
    if (const PictureRead size = SizeCheck(info.image_width, info.image_height, kMaxJpegSide); size != PictureRead::Read) {
        outcome = size;
        JpegExit(reinterpret_cast<j_common_ptr>(&info));
    }
    if (jpeg_has_multiple_scans(&info) &&
        (static_cast<std::uint64_t>(info.image_width) * info.image_height > kMaxProgressiveJpegPixels ||
         JpegCoefficientBytes(info) > kMaxJpegCoefficientBytes)) {
        outcome = PictureRead::TooLarge;
        JpegExit(reinterpret_cast<j_common_ptr>(&info));
    }
    // CMYK is read as it is stored (Adobe's inverted form) and made into RGB below.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Decoded at full scale: libjpeg's DCT scaling saves little of a large photo's time
    // (most of it goes into the entropy decoding) and moves the screen of a sharp-edged
    // picture by several steps.
    jpeg_start_decompress(&info);
    const JDIMENSION width = info.output_width;
    const JDIMENSION height = info.output_height;
    if (SizeCheck(width, height, kMaxJpegSide) != PictureRead::Read || info.output_components != (cmyk ? 4 : 3))
        JpegExit(reinterpret_cast<j_common_ptr>(&info));
    line.resize(static_cast<size_t>(width) * 3);
    cmykLine.resize(cmyk ? static_cast<size_t>(width) * 4 : 0);
    rows.begin(static_cast<int>(width), static_cast<int>(height));
    pace.setTotal(height);
    while (info.output_scanline < height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW row = cmyk ? cmykLine.data() : line.data();
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            JpegExit(reinterpret_cast<j_common_ptr>(&info));
        if (cmyk)
            for (JDIMENSION x = 0; x < width; ++x) {
                const unsigned k = cmykLine[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    line[x * 3 + c] = static_cast<JSAMPLE>(cmykLine[x * 4 + c] * k / 255);
            }
        rows.row(y, line.data());
        pace.done(info.output_scanline);
    }
    // What follows the last row (more scans, a trailer) changes no pixel: not read.
    return PictureRead::Read;
}


} // namespace picture
} // namespace manage
