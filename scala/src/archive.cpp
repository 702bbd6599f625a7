// tuning library: archive (to be written)
