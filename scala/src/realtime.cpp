// tuning library: realtime (to be written)
