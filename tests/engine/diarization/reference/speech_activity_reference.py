#!/usr/bin/env python3
"""Reference speech probabilities of one recorded clip by the voice activity network, in numpy.

usage: speech_activity_reference.py WEIGHTS.safetensors CLIP.wav > speech_activity_reference.json

Chunks of 512 samples (the last completed with zeros), each with the 64 samples before it (zeros
before the clip), reflected by 64 samples at its end; the STFT kernel over frames of 256 every 128,
magnitudes; four convolutions (kernel 3, padding 1, strides 1, 2, 2, 1) with ReLU; an LSTM cell
(gates i, f, g, o) whose state runs on from chunk to chunk; ReLU, the 1 x 1 convolution, sigmoid.
"""

import json
import sys

import numpy as np

from speaker_encoder_reference import load_clip, load_weights

CHUNK, CONTEXT, FFT, HOP = 512, 64, 256, 128


def conv1d(x, weight, bias, stride):
    padded = np.pad(x, ((0, 0), (1, 1)))
    length = (padded.shape[1] - 3) // stride + 1
    out = np.empty((weight.shape[0], length))
    for t in range(length):
        out[:, t] = np.tensordot(weight, padded[:, t * stride : t * stride + 3], axes=([1, 2], [0, 1]))
    return np.maximum(out + bias[:, None], 0.0)


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def main():
    w = load_weights(sys.argv[1])
    audio = load_clip(sys.argv[2])
    chunks = -(-len(audio) // CHUNK)
    audio = np.concatenate([np.zeros(CONTEXT), audio, np.zeros(chunks * CHUNK - len(audio))])
    basis = w["stft_conv.weight"][:, 0, :]
    bins = basis.shape[0] // 2
    width = w["lstm_cell.weight_hh"].shape[1]
    h, c, probabilities = np.zeros(width), np.zeros(width), []
    for k in range(chunks):
        x = np.pad(audio[k * CHUNK : k * CHUNK + CONTEXT + CHUNK], (0, CONTEXT), mode="reflect")
        frames = np.stack([x[i * HOP : i * HOP + FFT] for i in range((len(x) - FFT) // HOP + 1)], axis=1)
        spectrum = basis @ frames
        y = np.sqrt(spectrum[:bins] ** 2 + spectrum[bins:] ** 2)
        for n, stride in zip(range(1, 5), (1, 2, 2, 1)):
            y = conv1d(y, w["conv%d.weight" % n], w["conv%d.bias" % n], stride)
        gates = w["lstm_cell.weight_ih"] @ y[:, 0] + w["lstm_cell.bias_ih"]
        gates += w["lstm_cell.weight_hh"] @ h + w["lstm_cell.bias_hh"]
        i, f, g, o = np.split(gates, 4)
        c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
        h = sigmoid(o) * np.tanh(c)
        logit = w["final_conv.weight"][0, :, 0] @ np.maximum(h, 0.0) + w["final_conv.bias"][0]
        probabilities.append(round(float(sigmoid(logit)), 6))
    json.dump({"clip": sys.argv[2].split("/speech/")[-1], "probabilities": probabilities}, sys.stdout)
    print()


if __name__ == "__main__":
    main()
