// The branches that the peer preparation inserts into the peer's message
// handler, and the "sed" insert command that places one before a case label.
// They run as root on the passive node in the handler's background; "log",
// "$HA_BIN", "$HA_PREFIX" and "$REMOTE_HOST" are the handler's own.
#include <string.h>

#include "updater/updater_hook_pre_lib.h"

// System layout: once the patch is there and this node stands by, keep the
// peer's busy marker away until this node is online again.
const char g_updtAisBranchUpdtPre[] = R"SH("UPDT_PRE")
	log "[UPDT_PRE]"
	{
		local_name=$("$HA_PREFIX/sbin/vemoha" --local-name)
		until { [ -e "/user@example.com" ] || [ -e "/upd@te_passv.pat" ]; } &&
			/bin/crm status | grep "standby" | grep -qwF -- "$local_name"; do
			sleep 1
		done
		count=0
		while :; do
			if [ -e /tmp/ha/ha_remote_busy ]; then
				rm -f /tmp/ha/ha_remote_busy
			fi
			if [ "$count" -lt 10 ]; then
				count=$((count + 1))
				sleep 1
			elif /bin/crm status | grep "Online" | grep -qwF -- "$local_name"; then
				break
			else
				count=0
			fi
		done
	} &
	;;)SH";

// Package layout: check the patch that the active node sent and answer with
// the result. The path comes from the message: only the two patch names
// that this handler uses are ever moved or deleted.
const char g_updtAisBranchCheckReq[] = R"SH("P_CHKREQ")
	log "[check patch_new]"
	{
		msg_file="$1"
		req_pid=$(head -c 16 -- "$msg_file" | cut -b 9-16 | tr -d ' ')
		patch_path=$(head -c 512 -- "$msg_file" | head -n 1 | cut -b 17-)
		resp="/tmp/ha/.ha.patch.check.$$"
		rm -f -- "$resp"
		printf 'P_CHKRES\n%s\n' "$req_pid" > "$resp"
		check_patch() {
			answer=$(/usr/vemo/bin/vemowebapi --exec api=VEMO.Core.Upgrade method=status version=1 2>&1)
			if ! printf '%s' "$answer" | grep -q '"allow_upgrade"[[:space:]]*:[[:space:]]*true'; then
				log "$answer"
				case "$answer" in
				*"no enough volume space"*)
					log "$(/bin/df -h)"
					return 2
					;;
				esac
				return 1
			fi
			if ! answer=$(/usr/vemo/sbin/vemoupgrade --check-pat "$1" 2>&1); then
				log "check patch failed"
				log "$answer"
				return 3
			fi
			return 0
		}
		case "$patch_path" in
		"/upd@te_passv.pat" | "/user@example.com")
			size=$(wc -c < "$patch_path")
			version=$(sed -n 's/^productversion=//p' /etc.defaults/VERSION | tr -d '"')
			if [ "$version" = "6.2.2" ]; then
				echo "$size" > /tmp/server.pat.size
			else
				echo "$((size / 2))" > /tmp/server.pat.size
			fi
			result=0
			check_patch "$patch_path" || result=$?
			if [ "$result" -ne 0 ]; then
				mv -f -- "$patch_path" "/run$patch_path" && patch_path="/run$patch_path"
				result=0
				check_patch "$patch_path" || result=$?
			fi
			rm -f /tmp/server.pat.size
			if [ "$result" -ne 0 ]; then
				log "check-pat failed: vemoupgrade --check-pat fail"
				log "$(/bin/df -h)"
				rm -f -- "$patch_path"
			fi
			;;
		*)
			log "refused patch path: $patch_path"
			result=1
			;;
		esac
		printf '%s' "$result" >> "$resp"
		/usr/local/bin/crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$resp"
		rm -f -- "$resp" "$msg_file"
	} &
	;;)SH";

// Package layout: start the passive node's upgrade.
const char g_updtAisBranchStart[] = R"SH("START   ")
	log "[upg start for passive_vxr]"
	{
		/sbin/initctl stop pkg-vemoha-upgrade-passive-prestart
		pkg_version=$(sed -n 's/^version=//p' /var/packages/Halvane/INFO | tr -d '"')
		pkg_build=${pkg_version#*-}
		if [ "$pkg_build" -gt 556 ] 2>/dev/null; then
			"$HA_BIN" --upg-start-passive
		else
			log "upgrade passive by modified ais"
			echo 'role="passive"' > /var/lib/ha/ha.upg
			is_hybrid=$(sed -n 's/^is_hybrid=//p' /tmp/.ha.conf | tr -d '"')
			if [ "$is_hybrid" = "true" ]; then
				patch_path="/upd@te_passv.pat"
			else
				patch_path="/user@example.com"
			fi
			version=$(sed -n 's/^productversion=//p' /etc.defaults/VERSION | tr -d '"')
			if [ "$version" = "6.2" ]; then
				rm -f /var/lib/ha/upg.passive.constraint
			fi
			if [ -e "$patch_path" ]; then
				"$HA_BIN" --upg-start-passive
			elif ! /usr/vemo/sbin/vemoupgrade --patch "/run$patch_path"; then
				log "fail to vemoupgrade --patch $patch_path"
				"$HA_BIN" --unbind-local
			fi
		fi
	} &
	;;)SH";

// "/^[[:space:]]*"LABEL")/i\" and the branch, every line but the last ending
// in a backslash and every backslash of the text doubled.
int UPDTHASedInsertExpr(const char *szLabel, const char *szBranch, char *szOut, size_t cbOut)
{
    size_t len = 0;
    auto put = [&](char ch) {
        if (len + 1 < cbOut) {
            szOut[len] = ch;
        }
        len++;
    };
    for (const char *p = "/^[[:space:]]*\""; *p != '\0'; p++) {
        put(*p);
    }
    for (const char *p = szLabel; *p != '\0'; p++) {
        put(*p);
    }
    for (const char *p = "\")/i\\\n"; *p != '\0'; p++) {
        put(*p);
    }
    for (const char *p = szBranch; *p != '\0'; p++) {
        if (*p == '\\' || *p == '\n') {
            put('\\');
        }
        put(*p);
    }
    if (cbOut == 0 || len + 1 > cbOut) {
        if (cbOut != 0) {
            szOut[0] = '\0';
        }
        return -1;
    }
    szOut[len] = '\0';
    return 0;
}
