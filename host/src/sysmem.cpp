// host layer: sysmem (to be written)
