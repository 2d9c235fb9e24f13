#!/usr/bin/env python3
"""Reference embedding of one recorded clip by the speaker encoder, in plain numpy (float64).

usage: speaker_encoder_reference.py WEIGHTS.safetensors CLIP.wav > speaker_encoder_reference.json

Mel power frames (periodic Hann, 400 samples every 160, centred with reflected ends, Slaney mel
filters of 40 bands over 0-8 kHz, no logarithm), windows of 160 frames every 40 (the last one
ending at the last frame), three LSTM layers, the last frame's output through the linear layer,
ReLU and L2 normalisation; the clip's embedding is the normalised mean of its windows'.
"""

import json
import struct
import sys
import wave

import numpy as np

FFT, HOP, MELS, WINDOW, STEP = 400, 160, 40, 160, 40


def load_weights(path):
    with open(path, "rb") as f:
        data = f.read()
    size = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8 : 8 + size])
    weights = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        start, end = info["data_offsets"]
        raw = data[8 + size + start : 8 + size + end]
        weights[name] = np.frombuffer(raw, dtype="<f4").astype(np.float64).reshape(info["shape"])
    return weights


def load_clip(path):
    with wave.open(path) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return pcm.astype(np.float64) / 32768.0


def hz_to_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    linear = hz / (200.0 / 3)
    log_part = 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(hz >= 1000.0, log_part, linear)


def mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    linear = mel * (200.0 / 3)
    log_part = 1000.0 * np.exp((np.log(6.4) / 27.0) * (mel - 15.0))
    return np.where(mel >= 15.0, log_part, linear)


def mel_filters():
    bins = np.linspace(0, 8000, FFT // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), MELS + 2))
    filters = np.zeros((MELS, FFT // 2 + 1))
    for m in range(MELS):
        lower = (bins - edges[m]) / (edges[m + 1] - edges[m])
        upper = (edges[m + 2] - bins) / (edges[m + 2] - edges[m + 1])
        filters[m] = np.maximum(0, np.minimum(lower, upper)) * 2.0 / (edges[m + 2] - edges[m])
    return filters


def mel_frames(audio):
    padded = np.pad(audio, FFT // 2, mode="reflect")
    count = 1 + len(audio) // HOP
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FFT) / FFT)
    frames = np.stack([padded[t * HOP : t * HOP + FFT] * window for t in range(count)])
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    return power @ mel_filters().T


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def embed_window(weights, x):
    layers = sum(1 for name in weights if name.startswith("lstm.weight_ih_l"))
    for layer in range(layers):
        w_ih, w_hh = weights["lstm.weight_ih_l%d" % layer], weights["lstm.weight_hh_l%d" % layer]
        bias = weights["lstm.bias_ih_l%d" % layer] + weights["lstm.bias_hh_l%d" % layer]
        width = w_hh.shape[1]
        h, c, outputs = np.zeros(width), np.zeros(width), []
        for frame in x:
            i, f, g, o = np.split(w_ih @ frame + w_hh @ h + bias, 4)
            c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
            h = sigmoid(o) * np.tanh(c)
            outputs.append(h)
        x = np.stack(outputs)
    e = np.maximum(weights["linear.weight"] @ x[-1] + weights["linear.bias"], 0.0)
    return e / np.linalg.norm(e)


def main():
    weights = load_weights(sys.argv[1])
    mel = mel_frames(load_clip(sys.argv[2]))
    starts = list(range(0, len(mel) - WINDOW + 1, STEP))
    if starts[-1] + WINDOW < len(mel):
        starts.append(len(mel) - WINDOW)
    windows = np.stack([embed_window(weights, mel[s : s + WINDOW]) for s in starts])
    mean = windows.mean(axis=0)
    json.dump(
        {
            "clip": sys.argv[2].split("/speech/")[-1],
            "frames": len(mel),
            "first_window": [round(float(v), 7) for v in windows[0]],
            "embedding": [round(float(v), 7) for v in mean / np.linalg.norm(mean)],
            "first_frame_mel": [float("%.7g" % v) for v in mel[1]],
        },
        sys.stdout,
    )
    print()


if __name__ == "__main__":
    main()
