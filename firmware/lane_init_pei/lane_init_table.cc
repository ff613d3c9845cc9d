/*
 * Chooses one of six register tables from the policy and plays it over the message bus as
 * read-modify-write steps. A row names a port descriptor, and the descriptor's base list spreads
 * the row over several register blocks, leaving out lane groups that are fused off. One marker row
 * also triggers extra writes that depend on the policy. The shape of the tables is checked at
 * compile time, so the code that applies them does no range checks of its own.
 */
#include "lane_init_pei/lane_init.h"
#include "pei/pei_hw.h"

namespace {

// Lane bases of port A1h: the 1000h-1E00h and 2000h-2E00h groups, interleaved.
constexpr UINT16 kPhyLaneBases[] = {0x2000, 0x1000, 0x2200, 0x1200, 0x2400,      0x1400,
                                    0x2600, 0x1600, 0x2800, 0x1800, 0x2A00,      0x1A00,
                                    0x2C00, 0x1C00, 0x2E00, 0x1E00, kLaneBaseEnd};
// A single base of 0 makes the row offset the full register address. This differs from an empty
// list, which makes a row do nothing.
constexpr UINT16 kBaseZero[] = {0x0000, kLaneBaseEnd};
// Board data not in hand: the base lists of descriptors 1-10, 12 and 13
// stay empty until the board's lists are filled in, so rows naming them
// touch nothing.
constexpr UINT16 kBoardDataBases[] = {kLaneBaseEnd};

constexpr UINT8 kMarkerDescriptor = 11;
constexpr UINT16 kMarkerOffset = 0x80AC;
constexpr UINT32 kMarkerClearMask = 0x01000000;

#include "lane_init_tables.inc"

struct LaneTable {
    const LANE_REG_ROW *Rows;
    UINT32 Count;
};

// Takes the row count from the array type, so it cannot drift from the table.
template <UINT32 N>
constexpr LaneTable Table(const LANE_REG_ROW (&rows)[N])
{
    return {rows, N};
}

// Every table starts with the three register 20h rows of the lane bases and
// holds the marker row at its place (rows counted from 0).
template <UINT32 N>
constexpr bool TableShape(const LANE_REG_ROW (&rows)[N], UINT32 rowsWanted, UINT32 marker)
{
    if (N != rowsWanted) {
        return false;
    }
    const LANE_REG_ROW head[] = {
        {0, 0x20, 0xF0, 0x80}, {0, 0x20, 0x0F, 0x08}, {0, 0x20, 0xF000, 0xC000}};
    for (UINT32 i = 0; i < 3; i++) {
        if (rows[i].Descriptor != head[i].Descriptor || rows[i].Offset != head[i].Offset ||
            rows[i].ClearMask != head[i].ClearMask || rows[i].OrValue != head[i].OrValue) {
            return false;
        }
    }
    // LaneInitApplyRows indexes kLanePorts with this number unchecked, so an out-of-range
    // descriptor has to stop the build here.
    for (UINT32 i = 0; i < N; i++) {
        if (rows[i].Descriptor >= kLanePortCount) {
            return false;
        }
    }
    return rows[marker].Descriptor == kMarkerDescriptor && rows[marker].Offset == kMarkerOffset &&
           rows[marker].ClearMask == kMarkerClearMask && rows[marker].OrValue == 0;
}

// The numbers are the row count and the marker position. Adding or removing a row in the tables
// means changing them here too.
static_assert(TableShape(kLaneSetA012, 280, 274));
static_assert(TableShape(kLaneSetA3, 280, 274));
static_assert(TableShape(kLaneSetA4, 280, 274));
static_assert(TableShape(kLaneSetB012, 312, 302));
static_assert(TableShape(kLaneSetB3, 312, 302));
static_assert(TableShape(kLaneSetB4, 312, 302));

// Table set values 0 and 1 select the A tables and all others the B tables. Configurations 0 to 2
// share one table in each set.
LaneTable ChooseTable(const UINT8 *policy)
{
    const bool setA = policy[kLanePolicyTableSet] <= 1;
    switch (policy[kLanePolicyConfig]) {
        case 3: return setA ? Table(kLaneSetA3) : Table(kLaneSetB3);
        case 4: return setA ? Table(kLaneSetA4) : Table(kLaneSetB4);
        default: return setA ? Table(kLaneSetA012) : Table(kLaneSetB012);
    }
}

bool FusedOff(UINT32 base, UINT32 fuse)
{
    if (base < 0x1000 || base > 0x2E00) {
        return false;
    }
    // A group spans 0x800, which is four lane bases: 1000h-1600h is group 0, 1800h-1E00h group 1,
    // 2000h-2600h group 2 and 2800h-2E00h group 3. Base 2A00h therefore depends on fuse bit 23.
    const UINT32 group = (base - 0x1000) / 0x800;
    return (fuse & (1u << (kFuseShift + group))) != 0;
}

// Recognises the row by port, base and register rather than by descriptor number. An empty base
// list starts with kLaneBaseEnd, so reading its first entry is valid and does not match.
bool IsMarkerRow(const LANE_REG_ROW &row, const LANE_PORT_DESCRIPTOR &port)
{
    return port.Port == kPortPhy46 && port.Bases[0] == 0 && row.Offset == kMarkerOffset &&
           row.ClearMask == kMarkerClearMask;
}

void ProgramMarkerRegisters(const LANE_REG_ROW &row, const LANE_PORT_DESCRIPTOR &port,
                            const UINT8 *policy)
{
    if (policy[kLanePolicyMarker] != 1) {
        return;
    }
    const UINT32 regs[] = {0x104, 0x304};
    for (UINT32 reg : regs) {
        UINT32 value = 0;
        SidebandRead32(reg, port.ReadOpcode, port.Port, &value);
        // The mask clears bits 30:27 and 6:3 and the OR sets bits 26:24 and 2:0, so the fields
        // 30:24 and 6:0 both become 7 when the row's OrValue is 0, as it is in the built-in
        // tables.
        SidebandWrite32(reg, 0x01, port.Port, (value & 0x87FFFF87u) | 0x07000007u | row.OrValue);
    }
    const UINT32 n = policy[kLanePolicyMarkerValue];
    // Only 3 and 7 replace the value written above; for 3 both fields are rewritten with
    // 0x03000003. Any other policy value leaves them at 7.
    if (n != 3 && n != 7) {
        return;
    }
    for (UINT32 reg : regs) {
        UINT32 value = 0;
        SidebandRead32(reg, port.ReadOpcode, port.Port, &value);
        SidebandWrite32(reg, 0x01, port.Port, (value & ~0x7F00007Fu) | n << 24 | n);
    }
}

} // namespace

// Rows refer to entries by position, so the order is fixed: entry 0 must stay the lane port and
// entry 11 the one that kMarkerDescriptor names.
const LANE_PORT_DESCRIPTOR kLanePorts[kLanePortCount] = {
    {kPortPhyLanes, 0x00, 0x01, 0, kPhyLaneBases},
    // Entries 1-13 but 11: board data (ports 43h and 46h); see above.
    {0x43, 0x00, 0x01, 0, kBoardDataBases},
    {0x43, 0x00, 0x01, 0, kBoardDataBases},
    {0x43, 0x00, 0x01, 0, kBoardDataBases},
    {0x43, 0x00, 0x01, 0, kBoardDataBases},
    {0x43, 0x00, 0x01, 0, kBoardDataBases},
    {0x43, 0x00, 0x01, 0, kBoardDataBases},
    {0x43, 0x00, 0x01, 0, kBoardDataBases},
    {0x46, 0x00, 0x01, 0, kBoardDataBases},
    {0x46, 0x00, 0x01, 0, kBoardDataBases},
    {0x46, 0x00, 0x01, 0, kBoardDataBases},
    {kPortPhy46, 0x00, 0x01, 0, kBaseZero},
    {0x46, 0x00, 0x01, 0, kBoardDataBases},
    {0x46, 0x00, 0x01, 0, kBoardDataBases},
    {0xA4, 0x06, 0x07, 0, kBaseZero},
};

void LaneInitApplyRows(const LANE_REG_ROW *Rows, UINT32 Count, const UINT8 *Policy, UINT32 Fuse)
{
    for (UINT32 i = 0; i < Count; i++) {
        const LANE_REG_ROW &row = Rows[i];
        const LANE_PORT_DESCRIPTOR &port = kLanePorts[row.Descriptor];
        // The extra registers are written before the marker row itself, which is then applied
        // below like any other row.
        if (IsMarkerRow(row, port)) {
            ProgramMarkerRegisters(row, port, Policy);
        }
        for (const UINT16 *base = port.Bases; *base != kLaneBaseEnd; base++) {
            if (port.Port == kPortPhyLanes && FusedOff(*base, Fuse)) {
                continue;
            }
            UINT32 value = 0;
            SidebandRead32(*base + row.Offset, port.ReadOpcode, port.Port, &value);
            // Clears first and then sets, so rows for one register build on each other. The three
            // head rows turn 0x1234 at 20h into 0x1284, 0x1288 and finally 0xC288.
            SidebandWrite32(*base + row.Offset, port.WriteOpcode, port.Port,
                            (value & ~row.ClearMask) | row.OrValue);
        }
    }
}

void LaneInitApplyRegisterTable(const UINT8 *Policy, UINT32 Fuse)
{
    const LaneTable table = ChooseTable(Policy);
    // Sets bits 15:14 at offset 2Ch of every lane base, whatever the fuses say. This comes before
    // the table, so a row for the same register has the last word.
    if (Policy[kLanePolicyLaneBits] == 1) {
        const LANE_PORT_DESCRIPTOR &lanes = kLanePorts[0];
        for (const UINT16 *base = lanes.Bases; *base != kLaneBaseEnd; base++) {
            UINT32 value = 0;
            SidebandRead32(*base + 0x2C, 0x00, lanes.Port, &value);
            SidebandWrite32(*base + 0x2C, 0x01, lanes.Port, value | 0xC000);
        }
    }
    LaneInitApplyRows(table.Rows, table.Count, Policy, Fuse);
}
