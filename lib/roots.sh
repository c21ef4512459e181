# shellcheck shell=sh disable=SC2034 # it sets variables for the scripts that source it
# roots.sh: sourced by the scripts that make Debian roots with mmdebstrap and keep them for a
# while (maint/in-debian.sh, maint/apt-check.sh), or many at once (maint/qa.sh), for the settings
# that such roots get.
#
# root_settings is a customize hook of mmdebstrap ($1 the root). The root's apt keeps no package
# that it has installed, so that roots at once do not each hold their downloads (set once
# mmdebstrap is done with its own, which it installs from apt's cache), nor fetches the packages'
# descriptions in English, which no run reads, nor writes its caches of the package lists
# (pkgcache.bin and srcpkgcache.bin, 40 to 70 MB each a root), which it makes again in memory
# in a second; it keeps the package lists compressed, as it downloads them (a third of their size),
# and reads them so only when they change. Its dpkg does not sync each file that it unpacks:
# only a crash of this machine could lose what it wrote, and a root is made afresh in minutes,
# while a dozen roots syncing at once make every other task here wait on the disk.
# shellcheck disable=SC2016 # $1 is the hook's, the root
root_settings='printf "%s\n" "APT::Keep-Downloaded-Packages \"false\";" "Acquire::Languages \"none\";" "Dir::Cache::pkgcache \"\";" "Dir::Cache::srcpkgcache \"\";" "Acquire::GzipIndexes \"true\";" > "$1/etc/apt/apt.conf.d/90roots"
        rm -f "$1/var/cache/apt/pkgcache.bin" "$1/var/cache/apt/srcpkgcache.bin"
        echo force-unsafe-io > "$1/etc/dpkg/dpkg.cfg.d/90unsafe-io"'
