#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, only those missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang-format
  googletest libgtest-dev libbenchmark-dev
  libfltk1.3-dev
  # fallback faces for characters the chosen font lacks, and a CJK font they can come from
  libfontconfig-dev fonts-ipafont-gothic
  python3 python3-aiosmtpd swaks strace
  xvfb xauth xdotool fonts-dejavu-core imagemagick
  man-db groff-base  # the manual pages' test renders each page with man and groff -ww
  # name-server queries for mail exchangers; a name server for the tests
  libc-ares-dev dnsmasq-base libidn2-dev
  # the list of public suffixes that DMARC's organizational domains are taken from; the
  # tests sign with dkimpy and read Authentication-Results with authres
  publicsuffix python3-dkim python3-authres
  # the HTTPS fetch of MTA-STS policies (a module of its own)
  libcurl4-openssl-dev
  # TLS for STARTTLS on both sides; openssl makes the tests' certificates
  libssl-dev openssl
  # password hashes (crypt with yescrypt or SHA-512)
  libcrypt-dev
  # The desktop tests: a small window manager, and xprop to read the windows' properties.
  twm x11-utils
  # ... an EWMH manager beside it, and the clipboard from the command line
  openbox xclip
  # Mail readers and a sending client for the tests of what arrives in a mailbox.
  mutt s-nail msmtp
  # an IMAP server that reads the mailboxes while delivery writes them
  dovecot-imapd
  # git send-email, one of the programs that hand mail to the sendmail command
  git-email
  # the fuzz build of tests/fuzz: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
