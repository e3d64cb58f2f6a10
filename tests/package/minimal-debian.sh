# Minimal Debian 12 systems for the package tests and figures, sourced by them: mmdebstrap
# --variant=minbase from Debian's archive, made once and kept as a tarball in a cache folder
# (/var/cache/lcdwall-tests), unpacked afresh for each run and entered with chroot in a mount namespace of
# its own, so that no mount outlives the script. Systems that start from the same state are
# overlays on one unpacked folder (layer_minbase), not copies of it.
#
# Needs root (chroot, mounts) and, the first time, the network (LCDWALL_DEBIAN_MIRROR
# overrides http://deb.debian.org/debian).

debian_suite=bookworm
debian_mirror="${LCDWALL_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
# Downloads are kept for the machine, not for one checkout: a fresh clone (as CI makes for
# each run) finds the system and the packages already fetched. LCDWALL_PACKAGE_TEST_CACHE
# names another folder.
minbase_cache="${LCDWALL_PACKAGE_TEST_CACHE:-/var/cache/lcdwall-tests}"

# minbase_tarball <cache folder>: prints the tarball's path, making it when it is missing. The
# packages it is made of stay in <cache folder>/apt-archives, so that a lost tarball is made
# again without downloading them.
minbase_tarball() {
    local cache="$1" arch tarball work
    arch="$(dpkg --print-architecture)"
    tarball="$cache/$debian_suite-minbase-$arch.tar"
    if [ ! -s "$tarball" ]; then
        mkdir -p "$cache/apt-archives"
        work="$(mktemp -d "$cache/mmdebstrap.XXXXXX")"
        echo "making a minimal Debian $debian_suite from $debian_mirror (once; kept in $tarball)" >&2
        # The hooks take the packages from the cache folder and put the new ones there.
        if ! mmdebstrap --mode=root --variant=minbase --arch="$arch" \
            --skip=download/empty --skip=essential/unlink \
            --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
            --setup-hook="sync-in '$cache/apt-archives' /var/cache/apt/archives/" \
            --customize-hook="sync-out /var/cache/apt/archives '$cache/apt-archives'" \
            --customize-hook='rm -f "$1"/var/cache/apt/archives/*.deb' \
            "$debian_suite" "$work/minbase.tar" "$debian_mirror" >"$work/log" 2>&1; then
            tail -n 20 "$work/log" >&2
            rm -rf --one-file-system "$work"
            echo "error: mmdebstrap failed (is $debian_mirror reachable?)" >&2
            return 1
        fi
        mv "$work/minbase.tar" "$tarball"
        rm -rf --one-file-system "$work"
    fi
    echo "$tarball"
}

# unpack_minbase <tarball> <folder>: a fresh system in <folder>, with the host's name service
# for apt's downloads.
unpack_minbase() {
    mkdir -p "$2"
    tar -C "$2" --numeric-owner -xf "$1"
    cp -L /etc/resolv.conf "$2/etc/resolv.conf"
    # What a booted system has in /run: the lock folder of serial programs.
    mkdir -p "$2/run/lock"
    chmod 1777 "$2/run/lock"
}

# mount_minbase <folder> [apt cache]: /proc, and the host's /dev, so that a pseudo-terminal made
# on the host is seen at the same path inside; downloaded packages in the apt cache folder.
# Only inside the mount namespace (unshare --mount).
mount_minbase() {
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    mount --make-rslave "$1/dev"
    if [ -n "${2:-}" ]; then
        mkdir -p "$2"
        mount --bind "$2" "$1/var/cache/apt/archives"
    fi
}

umount_minbase() {
    umount -R "$1/dev" 2>/dev/null || umount -l "$1/dev" 2>/dev/null || true
    umount "$1/proc" 2>/dev/null || true
    umount "$1/var/cache/apt/archives" 2>/dev/null || true
}

# layer_minbase <folder> <lower folder>...: in <folder>/root, a system made of the lower ones
# (the first on top) with its own changes in <folder>/upper; the lower ones stay as they are
# and must not change while it is mounted. Only inside the mount namespace.
layer_minbase() {
    local folder="$1" lower
    shift
    lower="$(IFS=:; echo "$*")"
    mkdir -p "$folder/upper" "$folder/work" "$folder/root"
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$folder/upper,workdir=$folder/work" \
        "$folder/root"
}

# in_minbase <folder> COMMAND...: runs a command inside, with a clean environment.
in_minbase() {
    local root="$1"
    shift
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# apt_in_minbase <folder> ARGS...: apt-get inside, quiet and without questions. dpkg writes
# without syncing each file (a throwaway system: a crash loses nothing worth keeping).
apt_in_minbase() {
    local root="$1"
    shift
    in_minbase "$root" apt-get -y -q -o Dpkg::Use-Pty=0 -o APT::Keep-Downloaded-Packages=true \
        -o Dpkg::Options::=--force-unsafe-io "$@"
}

# snapshot_minbase <folder>: every file, folder and link of the system but the package
# manager's own records, logs and caches (and the backups the shadow tools leave in /etc),
# with its type, mode, owner and link target, then every file's checksum.
snapshot_minbase() {
    local skip=(\( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp
        -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log
        -o -path ./root -o \( -path './etc/*' -name '*-' \) \) -prune -o)
    (
        cd "$1"
        find . -xdev "${skip[@]}" -printf '%p %M %U:%G %l\n' | LC_ALL=C sort
        find . -xdev "${skip[@]}" -type f -print0 | xargs -0 -r sha256sum | LC_ALL=C sort -k2
    )
}
