// host layer: dsp (to be written)
