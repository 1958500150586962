# Sourced by the Orbi demo steps.
# alsa_file_device WORKDIR RAWFILE: points ALSA's default device at the file
# plugin over the null device (no sound card needed), so everything played
# lands in RAWFILE, and selects Orbi's ALSA backend.
alsa_file_device() {
  cat > "$1/asound.conf" <<CONF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$2"
  format "raw"
}
CONF
  export ALSA_CONFIG_PATH="$1/asound.conf"
  export ORBI_AUDIO=alsa
}
