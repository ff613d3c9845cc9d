// The entries of one disk action database file, through XPath.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk_db.h"

namespace {

// An attribute into a field of 32 bytes: at most 31 characters, trimmed;
// an absent one leaves the field empty.
void AttrCopy(xmlNode *pNode, const char *szName, char *szField, size_t cbField)
{
    // xmlGetProp returns a copy that the caller owns, hence the xmlFree below.
    xmlChar *pValue = xmlGetProp(pNode, reinterpret_cast<const xmlChar *>(szName));
    if (!pValue) {
        // The field is already empty, because EntryRead clears the whole entry first.
        return;
    }
    // The cut comes before the trim, so leading blanks use up part of the 31 characters.
    snprintf(szField, cbField, "%s", reinterpret_cast<const char *>(pValue));
    xmlFree(pValue);
    VLIBCStrTrim(szField, nullptr, nullptr);
}

// Fills the next free entry from a "disk" element: true for a known keyword.
bool EntryRead(xmlNode *pNode, DISK_ACTION_ENTRY *pEntry)
{
    // The slot may still hold the text of a node that was rejected before, since NodesRead uses
    // such a slot again.
    memset(pEntry, 0, sizeof(*pEntry));
    xmlChar *pText = xmlNodeGetContent(pNode);
    if (!pText) {
        return false;
    }
    // The text is not trimmed before the lookup, so blanks or line breaks around a keyword make it
    // unknown and the element is skipped.
    const bool known = pText[0] != '\0' &&
                       VEMODiskParseAction(reinterpret_cast<const char *>(pText), &pEntry->action,
                                           pEntry->szAction, sizeof(pEntry->szAction)) == 0;
    xmlFree(pText);
    if (!known) {
        return false;
    }
    AttrCopy(pNode, "model", pEntry->szModel, sizeof(pEntry->szModel));
    AttrCopy(pNode, "firmware", pEntry->szFirmware, sizeof(pEntry->szFirmware));
    AttrCopy(pNode, "serial", pEntry->szSerial, sizeof(pEntry->szSerial));
    AttrCopy(pNode, "vendor", pEntry->szVendor, sizeof(pEntry->szVendor));
    AttrCopy(pNode, "adaptercard", pEntry->szAdapterCard, sizeof(pEntry->szAdapterCard));
    AttrCopy(pNode, "eunit", pEntry->szEunit, sizeof(pEntry->szEunit));
    AttrCopy(pNode, "version", pEntry->szVersion, sizeof(pEntry->szVersion));
    AttrCopy(pNode, "extra_info", pEntry->szExtraInfo, sizeof(pEntry->szExtraInfo));
    // Only the presence of the attribute counts: internal="no" gives 1 as well.
    pEntry->isInternal = xmlHasProp(pNode, reinterpret_cast<const xmlChar *>("internal")) ? 1 : 0;
    return true;
}

// Room for n more entries: 0, 1 when an optional file is to be ignored, -1.
int EntriesGrow(DISK_ACTION_DB *pDb, int n, const char *szPath, int isOptional)
{
    // n counts the nodes of the set, accepted or not, so this is an upper limit: 5 entries held
    // and 3 nodes make room for 8, even if only 2 nodes are taken.
    const size_t cb = sizeof(DISK_ACTION_ENTRY) * static_cast<size_t>(pDb->count + n);
    if (!pDb->pEntries) {
        pDb->pEntries = static_cast<DISK_ACTION_ENTRY *>(calloc(1, cb));
        if (!pDb->pEntries) {
            VLIBC_LOG(LOG_ERR, "malloc error size [%zd]", cb);
            pDb->count = 0;
            return -1;
        }
        return 0;
    }
    // The result goes to its own pointer, so the old array and its entries stay valid when realloc
    // fails.
    DISK_ACTION_ENTRY *pGrown = static_cast<DISK_ACTION_ENTRY *>(realloc(pDb->pEntries, cb));
    if (!pGrown) {
        VLIBC_LOG(LOG_ERR, "Failed to realloc size [%zd], ignore this file %s", cb, szPath);
        return isOptional ? 1 : -1;
    }
    // realloc does not clear the added room, unlike the calloc above.
    memset(pGrown + pDb->count, 0, sizeof(DISK_ACTION_ENTRY) * static_cast<size_t>(n));
    pDb->pEntries = pGrown;
    return 0;
}

// The entries of the node set appended: 0 or -1.
int NodesRead(xmlNodeSet *pNodes, DISK_ACTION_DB *pDb, const char *szPath, int isOptional)
{
    const int rc = EntriesGrow(pDb, pNodes->nodeNr, szPath, isOptional);
    if (rc != 0) {
        // A 1 from EntriesGrow becomes success with nothing added: the optional file is passed
        // over and earlier entries stay.
        return rc > 0 ? 0 : -1;
    }
    for (int i = 0; i < pNodes->nodeNr; i++) {
        xmlNode *pNode = pNodes->nodeTab[i];
        // An XPath expression can select other elements, text or attributes too; those are passed
        // over.
        if (pNode->type == XML_ELEMENT_NODE &&
            xmlStrcmp(pNode->name, reinterpret_cast<const xmlChar *>("disk")) == 0 &&
            EntryRead(pNode, &pDb->pEntries[pDb->count])) {
            // Counted only after acceptance, so the entries stay without gaps and the next node
            // takes over a rejected slot.
            pDb->count++;
        }
    }
    return 0;
}

// The entries of a parsed document: 0 or -1.
int DocRead(xmlDoc *pDoc, const char *szPath, DISK_ACTION_DB *pDb, const char *szXPath,
            int isOptional)
{
    xmlXPathContext *pCtx = xmlXPathNewContext(pDoc);
    if (!pCtx) {
        VLIBC_LOG(LOG_ERR, "Error: unable to create new XPath context");
        return -1;
    }
    // Stays -1 unless a branch below succeeds, so a failed evaluation is an error even for an
    // optional file.
    int ret = -1;
    xmlXPathObject *pResult =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(szXPath), pCtx);
    if (!pResult) {
        VLIBC_LOG(LOG_ERR, "Error: unable to evaluate xpath expression %s", szXPath);
    } else if (xmlXPathNodeSetIsEmpty(pResult->nodesetval)) {
        // An empty result is normal for an optional file and an error for a required one.
        if (isOptional) {
            ret = 0;
        } else {
            VLIBC_LOG(LOG_ERR, "Error: [%s] result nodes is %d", szXPath, 0);
        }
    } else {
        ret = NodesRead(pResult->nodesetval, pDb, szPath, isOptional);
    }
    // xmlXPathFreeObject accepts null, so this also serves the failed evaluation.
    xmlXPathFreeObject(pResult);
    xmlXPathFreeContext(pCtx);
    return ret;
}

} // namespace

// Entries are appended, so several files can be read into one DISK_ACTION_DB, which must start
// with a null pEntries and a zero count. Once the arguments pass the check, a return of -1 means
// that the whole database was freed, entries of earlier files included.
int VEMODiskParseEnum(const char *szPath, DISK_ACTION_DB *pDb, const char *szXPath, int isOptional)
{
    if (!szPath || !pDb || !szXPath) {
        return -1;
    }
    // Local data: never the network, never an external entity.
    xmlDoc *pDoc = VLIBCFileIsRegFile(szPath) == 1
                       ? xmlReadFile(szPath, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)
                       : nullptr;
    // A missing file and one that does not parse are treated alike: ignored when optional, an
    // error otherwise.
    if (!pDoc) {
        if (isOptional) {
            return 0;
        }
        VLIBC_LOG(LOG_ERR, "Error: unable to parse file [%s]", szPath);
        VEMODiskParseEnumFree(pDb);
        return -1;
    }
    const int ret = DocRead(pDoc, szPath, pDb, szXPath, isOptional);
    // The entries hold copies of the texts, so the document can go before they are used.
    xmlFreeDoc(pDoc);
    if (ret != 0) {
        VEMODiskParseEnumFree(pDb);
    }
    return ret;
}

// Leaves an empty database that can be filled again; a second call does no harm, as free accepts
// null.
int VEMODiskParseEnumFree(DISK_ACTION_DB *pDb)
{
    if (!pDb) {
        VLIBC_LOG(LOG_ERR, "argument fail");
        return -1;
    }
    free(pDb->pEntries);
    pDb->pEntries = nullptr;
    pDb->count = 0;
    return 0;
}
