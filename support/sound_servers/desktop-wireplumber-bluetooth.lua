-- A drop-in for WirePlumber's stock bluetooth.lua: no Bluetooth device of
-- the machine's either.
bluez_monitor.enabled = false
