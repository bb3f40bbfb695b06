-- A drop-in for WirePlumber's stock main.lua, in the private
-- XDG_CONFIG_HOME/wireplumber/main.lua.d/: the private desktop has no card,
-- and must never open one of the machine's.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
