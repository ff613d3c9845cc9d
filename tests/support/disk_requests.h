// The requests a disk driver takes from the SMART layer (HDIO_DRIVE_CMD,
// HDIO_GET_IDENTITY, SG_IO, SCSI_IOCTL_SEND_COMMAND) as the fake disks see
// them: decoded from the caller's memory, named, and answered into it. The
// memory is reached through two callbacks, so the same code serves a fake
// disk inside the calling process and a supervisor that answers another
// process's requests through /proc/PID/mem-style access.
#pragma once

#include <scsi/sg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

namespace vemotest {

constexpr unsigned long kHdioDriveCmd = 0x031F;
constexpr unsigned long kHdioGetIdentity = 0x030D;
constexpr unsigned long kSgIo = 0x2285;
constexpr unsigned long kScsiSendCommand = 1;

// One request as it reached the disk.
struct DiskCall {
    unsigned long request = 0;
    std::string device; // the path behind the descriptor
    bool nullArg = false;
    std::string sent;    // registers, CDB, or the whole vendor block
    int interfaceId = 0; // SG_IO header fields
    int direction = 0;
    unsigned dxferLen = 0;
    unsigned cmdLen = 0;
    unsigned mxSbLen = 0;
    unsigned timeout = 0;
};

// How the disk answers.
struct DiskReply {
    int err = 0;              // errno of a failed request
    std::string data = {};    // bytes into the data area
    std::string sense = {};   // SG_IO sense bytes
    unsigned char status = 0; // SG_IO SCSI status
    unsigned short hostStatus = 0;
    int count = -1; // returned sector count (registers)
};

// The memory of the process that made the request: false when a range
// cannot be reached.
struct RequestMemory {
    std::function<bool(uint64_t address, void *pData, size_t size)> read;
    std::function<bool(uint64_t address, const void *pData, size_t size)> write;
};

// The memory of this process.
inline RequestMemory OwnMemory()
{
    return {[](uint64_t address, void *pData, size_t size) {
                memcpy(pData, reinterpret_cast<const void *>(address), size);
                return true;
            },
            [](uint64_t address, const void *pData, size_t size) {
                memcpy(reinterpret_cast<void *>(address), pData, size);
                return true;
            }};
}

// The request's fields; false when its memory cannot be read.
inline bool DiskRequestDecode(unsigned long request, uint64_t arg, const RequestMemory &mem,
                              DiskCall *pCall)
{
    pCall->request = request;
    pCall->nullArg = arg == 0;
    if (arg == 0) {
        return true;
    }
    if (request == kHdioDriveCmd) {
        pCall->sent.resize(4);
        return mem.read(arg, pCall->sent.data(), 4);
    }
    if (request == kSgIo) {
        sg_io_hdr_t hdr;
        if (!mem.read(arg, &hdr, sizeof hdr)) {
            return false;
        }
        pCall->sent.resize(hdr.cmd_len);
        pCall->interfaceId = hdr.interface_id;
        pCall->direction = hdr.dxfer_direction;
        pCall->dxferLen = hdr.dxfer_len;
        pCall->cmdLen = hdr.cmd_len;
        pCall->mxSbLen = hdr.mx_sb_len;
        pCall->timeout = hdr.timeout;
        return mem.read(reinterpret_cast<uint64_t>(hdr.cmdp), pCall->sent.data(), hdr.cmd_len);
    }
    if (request == kScsiSendCommand) {
        // The lengths in the header say how far the driver may go.
        unsigned char head[8];
        if (!mem.read(arg, head, sizeof head)) {
            return false;
        }
        const unsigned in = head[0] | head[1] << 8 | head[2] << 16 | head[3] << 24;
        pCall->sent.resize(8 + std::min(in, 1u << 16));
        return mem.read(arg, pCall->sent.data(), pCall->sent.size());
    }
    return true;
}

// The command of a request: an ATA command as "EC" or "B0/D0" (the SMART
// feature after the slash), also inside an ATA pass-through CDB; a SCSI
// CDB opcode as "S12"; any other request as "R" and its number ("R30D").
inline std::string DiskCommandName(const DiskCall &c)
{
    char b[16];
    if (c.request == kHdioDriveCmd && !c.nullArg && c.sent.size() >= 3) {
        snprintf(b, sizeof(b), c.sent[0] == '\xB0' ? "B0/%02X" : "%02X",
                 static_cast<unsigned char>(c.sent[c.sent[0] == '\xB0' ? 2 : 0]));
    } else if (c.request == kSgIo && c.cmdLen == 16 && c.sent.size() == 16) {
        snprintf(b, sizeof(b), c.sent[14] == '\xB0' ? "B0/%02X" : "%02X",
                 static_cast<unsigned char>(c.sent[c.sent[14] == '\xB0' ? 4 : 14]));
    } else if (c.request == kSgIo && !c.sent.empty()) {
        snprintf(b, sizeof(b), "S%02X", static_cast<unsigned char>(c.sent[0]));
    } else {
        snprintf(b, sizeof(b), "R%lX", c.request);
    }
    return b;
}

// Writes a successful reply into the request's areas; false when its
// memory cannot be reached.
inline bool DiskReplyApply(unsigned long request, uint64_t arg, const DiskReply &reply,
                           const RequestMemory &mem)
{
    if (arg == 0) {
        return true;
    }
    const size_t cbData = std::min<size_t>(reply.data.size(), 512);
    if (request == kHdioDriveCmd || request == kScsiSendCommand) {
        // The data area, then the returned sector count (which lies inside
        // the vendor block's data area).
        const bool isDriveCmd = request == kHdioDriveCmd;
        if (!mem.write(arg + (isDriveCmd ? 4 : 14), reply.data.data(), cbData)) {
            return false;
        }
        const unsigned char count = static_cast<unsigned char>(reply.count);
        return reply.count < 0 || mem.write(arg + (isDriveCmd ? 2 : 17), &count, 1);
    }
    if (request == kHdioGetIdentity) {
        return mem.write(arg, reply.data.data(), cbData);
    }
    if (request == kSgIo) {
        sg_io_hdr_t hdr;
        if (!mem.read(arg, &hdr, sizeof hdr)) {
            return false;
        }
        if (hdr.dxferp && !mem.write(reinterpret_cast<uint64_t>(hdr.dxferp), reply.data.data(),
                                     std::min<size_t>(reply.data.size(), hdr.dxfer_len))) {
            return false;
        }
        const size_t cbSense = std::min<size_t>(reply.sense.size(), hdr.mx_sb_len);
        if (cbSense > 0 &&
            !mem.write(reinterpret_cast<uint64_t>(hdr.sbp), reply.sense.data(), cbSense)) {
            return false;
        }
        hdr.sb_len_wr = static_cast<unsigned char>(cbSense);
        hdr.status = reply.status;
        hdr.host_status = reply.hostStatus;
        hdr.driver_status = cbSense > 0 ? 0x08 : 0;
        return mem.write(arg, &hdr, sizeof hdr);
    }
    return true;
}

} // namespace vemotest
