// tuning library: scaletext (to be written)
