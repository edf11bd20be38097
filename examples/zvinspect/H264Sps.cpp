/*
 * Turns the bytes of one NAL unit into an H264Sps and writes that to a report. Parse checks the
 * header byte, has Payload strip the bytes that are not payload, and reads the fields in bitstream
 * order through a PayloadReader. No field has a fixed position, since earlier flags and
 * variable-length codes decide where the next one starts, so even values nobody keeps must be
 * read. The picture size is worked out once all the fields are in. ProfileName and Write use only
 * the stored members, and Write relies on the ranges Parse enforced.
 */
#include "H264Sps.h"

#include <zvstream.h>

#include "BufferStream.h"
#include "InspectError.h"

namespace {

constexpr uint8_t kSpsType = 7;

// Reads the payload's fields through a ZVbitReader over the payload's stream (the
// same values as the stream's own calls), throwing at the NAL unit's offset when
// one is cut.
class PayloadReader {
public:
    // The stream is built on the vector's own storage, so the vector must outlive the reader and
    // not be resized meanwhile.
    PayloadReader(std::vector<uint8_t>& bytes, uint64_t fileOffset)
        : m_stream(NewBufferStream(bytes.data(), bytes.size(), fileOffset)), m_bits(*m_stream), m_offset(fileOffset)
    {
    }
    // `n` is at most 32, since the result is narrowed to 32 bits. The bits left are counted before
    // the read, so a cut field throws instead of yielding a value.
    uint32_t Bits(uint8_t n, const char* what)
    {
        if (m_bits.GetBitsLeft() < n)
            Cut(what);
        return static_cast<uint32_t>(m_bits.GetBits(n));
    }
    bool Flag(const char* what) { return Bits(1, what) != 0; }
    // Failure is told by the call's return of 0, not by the value, because 0 is itself a valid
    // decoded value.
    uint32_t Unsigned(const char* what)
    {
        uint32_t value = 0;
        if (m_bits.GetExpGolomb(&value) == 0)
            Cut(what);
        return value;
    }
    int32_t Signed(const char* what)
    {
        int32_t value = 0;
        if (m_bits.GetSignedExpGolomb(&value) == 0)
            Cut(what);
        return value;
    }
    // Unsigned, and at most `max`.
    uint32_t Bounded(uint32_t max, const char* what)
    {
        const uint32_t value = Unsigned(what);
        if (value > max)
            throw InspectError::Malformed(m_offset, std::string("sequence parameter set: ") + what + " " +
                                                        std::to_string(value) + " is above " + std::to_string(max));
        return value;
    }

private:
    // One message serves both causes, because a return of 0 from the Exp-Golomb calls is not told
    // apart here. For a fixed-width field only the first cause applies.
    [[noreturn]] void Cut(const char* what) const
    {
        throw InspectError::Malformed(m_offset, std::string("sequence parameter set ends inside ") + what +
                                                    " (or its Exp-Golomb code is longer than 32 bits)");
    }
    // Must stay declared before m_bits, which is constructed from it: members are initialised in
    // declaration order.
    ZVobjectRef<ZVbufferStream> m_stream;
    ZVbitReader m_bits;  // the stream's fields and codes, inline, for the whole payload
    uint64_t m_offset;
};

// Tells whether the chroma format, bit depth and scaling matrix fields follow the id. A profile
// wrongly in or out of this list would shift every later field. For other profiles Parse leaves
// the struct's defaults, 4:2:0 with 8-bit samples.
bool HasChromaFields(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: return true;
    default: return false;
    }
}

// The length in bits depends on the values, so the list has to be decoded to be skipped. Once
// `next` becomes 0 no more deltas are present and the remaining entries take no bits: a first
// delta of -8 gives 8 - 8 = 0, and the loop then runs out without reading.
void SkipScalingList(PayloadReader& reader, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            // Held in 64 bits so that adding `last` to an extreme delta cannot overflow.
            const int64_t delta = reader.Signed("a scaling list delta");
            // The second modulo brings a negative remainder back into 0 to 255: with last 8 and
            // delta -10, -2 % 256 is -2, and -2 + 256 gives 254.
            next = static_cast<int>(((last + delta) % 256 + 256) % 256);
        }
        last = next == 0 ? last : next;
    }
}

}  // namespace

std::vector<uint8_t> H264Sps::Payload(const std::vector<uint8_t>& nal)
{
    std::vector<uint8_t> payload;
    payload.reserve(nal.size());
    int zeros = 0;
    // Starts at 1 to leave out the header byte; an empty or one-byte unit gives an empty payload.
    for (size_t i = 1; i < nal.size(); ++i) {
        const uint8_t byte = nal[i];
        if (zeros >= 2 && byte == 0x03) {
            // The count restarts after a dropped byte, so 00 00 03 03 becomes 00 00 03: the second
            // 03 is data.
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        payload.push_back(byte);
    }
    return payload;
}

H264Sps H264Sps::Parse(const std::vector<uint8_t>& nal, uint64_t fileOffset)
{
    // The emptiness test comes first because the others read nal[0]. The low five bits are the
    // type and the top bit must be clear; the two bits between are ignored, so 0x67 and 0x27 both
    // pass.
    if (nal.empty() || (nal[0] & 0x1F) != kSpsType || (nal[0] & 0x80) != 0)
        throw InspectError::Malformed(fileOffset, "the NAL unit is not a sequence parameter set (header " +
                                                      std::to_string(nal.empty() ? 0 : nal[0]) + ")");
    std::vector<uint8_t> payload = Payload(nal);
    PayloadReader reader(payload, fileOffset);
    H264Sps sps;
    sps.profile = reader.Bits(8, "profile_idc");
    sps.constraints = reader.Bits(8, "the constraint flags");
    sps.level = reader.Bits(8, "level_idc");
    sps.id = reader.Bounded(31, "seq_parameter_set_id");
    if (HasChromaFields(sps.profile)) {
        // The limit of 3 also keeps the index into kChroma in Write within its four names.
        sps.chromaFormat = reader.Bounded(3, "chroma_format_idc");
        if (sps.chromaFormat == 3)
            sps.separateColourPlanes = reader.Flag("separate_colour_plane_flag");
        sps.bitDepthLuma = 8 + reader.Bounded(6, "bit_depth_luma_minus8");
        sps.bitDepthChroma = 8 + reader.Bounded(6, "bit_depth_chroma_minus8");
        reader.Flag("qpprime_y_zero_transform_bypass_flag");
        if (reader.Flag("seq_scaling_matrix_present_flag")) {
            // 4:4:4 has four more 8x8 lists. The first six lists are 4x4 with 16 entries, the rest
            // 8x8 with 64.
            const int lists = sps.chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (reader.Flag("seq_scaling_list_present_flag"))
                    SkipScalingList(reader, i < 6 ? 16 : 64);
        }
    }
    sps.log2MaxFrameNum = 4 + reader.Bounded(12, "log2_max_frame_num_minus4");
    sps.pocType = reader.Bounded(2, "pic_order_cnt_type");
    if (sps.pocType == 0) {
        reader.Bounded(12, "log2_max_pic_order_cnt_lsb_minus4");
    } else if (sps.pocType == 1) {
        reader.Flag("delta_pic_order_always_zero_flag");
        reader.Signed("offset_for_non_ref_pic");
        reader.Signed("offset_for_top_to_bottom_field");
        // The bound limits how many offsets the loop below can ask for.
        const uint32_t cycle = reader.Bounded(255, "num_ref_frames_in_pic_order_cnt_cycle");
        for (uint32_t i = 0; i < cycle; ++i)
            reader.Signed("offset_for_ref_frame");
    }
    sps.maxRefFrames = reader.Unsigned("max_num_ref_frames");
    reader.Flag("gaps_in_frame_num_value_allowed_flag");
    // The bound is applied before the 1 is added, so the sum cannot wrap to 0.
    sps.widthInMbs = reader.Bounded(65535, "pic_width_in_mbs_minus1") + 1;
    sps.heightInMapUnits = reader.Bounded(65535, "pic_height_in_map_units_minus1") + 1;
    sps.frameMbsOnly = reader.Flag("frame_mbs_only_flag");
    if (!sps.frameMbsOnly)
        reader.Flag("mb_adaptive_frame_field_flag");
    reader.Flag("direct_8x8_inference_flag");
    if (reader.Flag("frame_cropping_flag")) {
        sps.cropLeft = reader.Unsigned("frame_crop_left_offset");
        sps.cropRight = reader.Unsigned("frame_crop_right_offset");
        sps.cropTop = reader.Unsigned("frame_crop_top_offset");
        sps.cropBottom = reader.Unsigned("frame_crop_bottom_offset");
    }
    sps.vui = reader.Flag("vui_parameters_present_flag");
    if (sps.vui) {
        sps.aspectRatio = reader.Flag("aspect_ratio_info_present_flag");
        if (sps.aspectRatio) {
            // 255 announces an explicit ratio, and 0 to 16 index the table. Values from 17 to 254
            // leave the ratio at 0:0, the same as entry 0.
            const uint32_t idc = reader.Bits(8, "aspect_ratio_idc");
            static const uint16_t kRatios[17][2] = {{0, 0},    {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                                     {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                                     {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
            if (idc == 255) {
                sps.sarWidth = reader.Bits(16, "sar_width");
                sps.sarHeight = reader.Bits(16, "sar_height");
            } else if (idc < 17) {
                sps.sarWidth = kRatios[idc][0];
                sps.sarHeight = kRatios[idc][1];
            }
        }
        if (reader.Flag("overscan_info_present_flag"))
            reader.Flag("overscan_appropriate_flag");
        sps.videoSignal = reader.Flag("video_signal_type_present_flag");
        if (sps.videoSignal) {
            reader.Bits(3, "video_format");
            sps.fullRange = reader.Flag("video_full_range_flag");
            // Three 8-bit codes, read as one field because none is kept.
            if (reader.Flag("colour_description_present_flag"))
                reader.Bits(24, "the colour description");
        }
        if (reader.Flag("chroma_loc_info_present_flag")) {
            reader.Unsigned("chroma_sample_loc_type_top_field");
            reader.Unsigned("chroma_sample_loc_type_bottom_field");
        }
        // Timing is the last part read; whatever follows it in the payload is left alone.
        sps.timing = reader.Flag("timing_info_present_flag");
        if (sps.timing) {
            sps.unitsInTick = reader.Bits(32, "num_units_in_tick");
            sps.timeScale = reader.Bits(32, "time_scale");
            sps.fixedFrameRate = reader.Flag("fixed_frame_rate_flag");
        }
    }
    // Sizes: macroblocks of 16 x 16, map units of two fields when frames may be coded as fields.
    const uint32_t frameFactor = sps.frameMbsOnly ? 1 : 2;
    // For example, 120 macroblocks give a width of 1920. A height of 1088 comes from 68 map units
    // when only frames are coded, or from 34 with a factor of 2.
    sps.codedWidth = uint64_t(sps.widthInMbs) * 16;
    sps.codedHeight = uint64_t(sps.heightInMapUnits) * 16 * frameFactor;
    // Monochrome and separately coded planes have no subsampled chroma to align with, so their
    // crop offsets count single luma columns, and rows times frameFactor.
    const bool chromaSampled = sps.chromaFormat != 0 && !sps.separateColourPlanes;
    const uint32_t unitX = chromaSampled && sps.chromaFormat != 3 ? 2 : 1;
    // Only 4:2:0 halves chroma vertically. With frames only, a bottom offset of 4 crops 4 * 2 = 8
    // rows, so 1088 becomes 1080; with field coding the unit is 4 and an offset of 2 does the
    // same.
    const uint32_t unitY = (chromaSampled && sps.chromaFormat == 1 ? 2 : 1) * frameFactor;
    // The offsets are unbounded 32-bit values, so they are widened before the sum; otherwise a
    // huge pair could wrap to a small crop and pass the check below.
    const uint64_t cropX = uint64_t(unitX) * (uint64_t(sps.cropLeft) + sps.cropRight);
    const uint64_t cropY = uint64_t(unitY) * (uint64_t(sps.cropTop) + sps.cropBottom);
    // Equality is refused too, as it would leave a zero size. The check must precede the unsigned
    // subtractions, which would wrap.
    if (cropX >= sps.codedWidth || cropY >= sps.codedHeight)
        throw InspectError::Malformed(fileOffset, "sequence parameter set: the cropping (" + std::to_string(cropX) +
                                                      " x " + std::to_string(cropY) +
                                                      ") leaves no picture of " + std::to_string(sps.codedWidth) +
                                                      " x " + std::to_string(sps.codedHeight));
    sps.width = sps.codedWidth - cropX;
    sps.height = sps.codedHeight - cropY;
    return sps;
}

std::string H264Sps::ProfileName() const
{
    // With set0 in bit 7, set1 is bit 6 and set3 is bit 4. A profile of 66 with constraints 0xC0
    // is therefore Constrained Baseline.
    const bool set1 = (constraints & 0x40) != 0;
    const bool set3 = (constraints & 0x10) != 0;
    switch (profile) {
    case 66: return set1 ? "Constrained Baseline" : "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return set3 ? "High 10 Intra" : "High 10";
    case 122: return set3 ? "High 4:2:2 Intra" : "High 4:2:2";
    case 244: return set3 ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
    case 44: return "CAVLC 4:4:4";
    // Some profiles that HasChromaFields accepts, such as 118, have no name here and also end up
    // as "other".
    default: return "other";
    }
}

void H264Sps::Write(Report& report) const
{
    using Show = Report::Show;
    static const char* const kChroma[] = {"monochrome", "4:2:0", "4:2:2", "4:4:4"};
    report.BeginObject("sps", "sequence parameter set");
    report.Field("profile_idc", Value::IntegerWithText(profile, std::to_string(profile) + " (" + ProfileName() + ")"),
                 Show::Both, "profile");
    // JSON gets the name as a field of its own; the text form already carries it beside the
    // number.
    report.Field("profile_name", Value::String(ProfileName()), Show::JsonOnly);
    report.Field("constraint_flags", Value::Hex(constraints, 2), Show::Both, "constraint flags");
    report.Field("level_idc", Value::Integer(level), Show::Both, "level");
    report.Field("id", Value::Integer(id));
    report.Field("chroma_format_idc", Value::IntegerWithText(chromaFormat, kChroma[chromaFormat]), Show::Both,
                 "chroma format");
    report.Field("bit_depth_luma", Value::Integer(bitDepthLuma), Show::Both, "luma bit depth");
    report.Field("bit_depth_chroma", Value::Integer(bitDepthChroma), Show::Both, "chroma bit depth");
    report.Field("log2_max_frame_num", Value::Integer(log2MaxFrameNum), Show::Both, "log2 max frame num");
    report.Field("pic_order_cnt_type", Value::Integer(pocType), Show::Both, "picture order count type");
    report.Field("max_num_ref_frames", Value::Integer(maxRefFrames), Show::Both, "reference frames");
    report.Field("frame_mbs_only", Value::Bool(frameMbsOnly), Show::Both, "frames only");
    report.Field("coded_width", Value::Integer(codedWidth), Show::Both, "coded width");
    report.Field("coded_height", Value::Integer(codedHeight), Show::Both, "coded height");
    report.Field("crop_left", Value::Integer(cropLeft), Show::JsonOnly);
    report.Field("crop_right", Value::Integer(cropRight), Show::JsonOnly);
    report.Field("crop_top", Value::Integer(cropTop), Show::JsonOnly);
    report.Field("crop_bottom", Value::Integer(cropBottom), Show::JsonOnly);
    // The text form shows the four raw offsets on one line, in crop units rather than pixels, as
    // the JSON fields above do.
    report.Field("crop", Value::String(std::to_string(cropLeft) + " " + std::to_string(cropRight) + " " +
                                       std::to_string(cropTop) + " " + std::to_string(cropBottom)),
                 Show::TextOnly, "crop (left right top bottom)");
    report.Field("width", Value::Integer(width));
    report.Field("height", Value::Integer(height));
    report.Field("vui", Value::Bool(vui), Show::Both, "VUI");
    // The optional groups are written only when their flag was set, so the struct's default zeros
    // are not reported as values read from the stream.
    if (aspectRatio)
        report.Field("sample_aspect_ratio", Value::String(std::to_string(sarWidth) + ":" + std::to_string(sarHeight)),
                     Show::Both, "sample aspect ratio");
    if (videoSignal)
        report.Field("full_range", Value::Bool(fullRange), Show::Both, "full range");
    if (timing) {
        report.Field("num_units_in_tick", Value::Integer(unitsInTick), Show::Both, "units in tick");
        report.Field("time_scale", Value::Integer(timeScale), Show::Both, "time scale");
        report.Field("fixed_frame_rate", Value::Bool(fixedFrameRate), Show::Both, "fixed frame rate");
    }
    report.EndObject();
}
