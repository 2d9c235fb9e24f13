import pickle, zipfile, collections, numpy as np

def load_checkpoint(path):
    z = zipfile.ZipFile(path)
    root = z.namelist()[0].split('/')[0]
    class Storage:
        def __init__(self, dtype): self.dtype = dtype
    dtypes = {'FloatStorage': np.float32, 'LongStorage': np.int64, 'IntStorage': np.int32, 'HalfStorage': np.float16, 'DoubleStorage': np.float64, 'BoolStorage': np.bool_}
    def rebuild(storage, offset, size, stride, *args):
        if len(size) == 0:
            return storage[offset]
        itemsize = storage.itemsize
        return np.lib.stride_tricks.as_strided(storage[offset:], shape=size, strides=[s * itemsize for s in stride]).copy()
    class U(pickle.Unpickler):
        def find_class(self, module, name):
            if name == '_rebuild_tensor_v2': return rebuild
            if name == '_rebuild_parameter': return lambda data, req, hooks: data
            if name in dtypes: return dtypes[name]
            if name == 'OrderedDict': return collections.OrderedDict
            if module.startswith('torch') or module.startswith('numpy'):
                return lambda *a, **k: None
            return super().find_class(module, name)
        def persistent_load(self, pid):
            _, dtype, key, loc, numel = pid
            data = z.read(f'{root}/data/{key}')
            return np.frombuffer(data, dtype=dtype)
    return U(z.open(f'{root}/data.pkl')).load()

def conv2d(x, w, stride=1, pad=0):
    # x: C,H,W ; w: O,C,kh,kw
    C, H, W = x.shape
    O, _, kh, kw = w.shape
    if pad:
        x = np.pad(x, ((0, 0), (pad, pad), (pad, pad)))
    win = np.lib.stride_tricks.sliding_window_view(x, (kh, kw), axis=(1, 2))[:, ::stride, ::stride]
    return np.einsum('chwij,ocij->ohw', win, w, optimize=True)

def bn(x, p, prefix, eps=1e-5):
    m = p[prefix + '.running_mean']; v = p[prefix + '.running_var']
    g = p[prefix + '.weight']; b = p[prefix + '.bias']
    shape = (-1,) + (1,) * (x.ndim - 1)
    return (x - m.reshape(shape)) / np.sqrt(v.reshape(shape) + eps) * g.reshape(shape) + b.reshape(shape)

relu = lambda x: np.maximum(x, 0)

def avgpool(x, k, s, pad, include_pad=True, ceil=False):
    C, H, W = x.shape
    if k == 1 and s == 1: return x
    if ceil:
        Ho = -(-(H + 2 * pad - k) // s) + 1; Wo = -(-(W + 2 * pad - k) // s) + 1
    else:
        Ho = (H + 2 * pad - k) // s + 1; Wo = (W + 2 * pad - k) // s + 1
    xp = np.zeros((C, H + 2 * pad + k, W + 2 * pad + k), x.dtype)
    cnt = np.zeros((1, H + 2 * pad + k, W + 2 * pad + k), x.dtype)
    xp[:, pad:pad + H, pad:pad + W] = x; cnt[:, pad:pad + H, pad:pad + W] = 1
    out = np.zeros((C, Ho, Wo), x.dtype); n = np.zeros((1, Ho, Wo), x.dtype)
    for i in range(k):
        for j in range(k):
            out += xp[:, i:i + s * Ho:s, j:j + s * Wo:s]
            n += cnt[:, i:i + s * Ho:s, j:j + s * Wo:s]
    return out / (k * k if include_pad else np.maximum(n, 1))

def maxpool(x, k=3, s=2, pad=1):
    C, H, W = x.shape
    Ho = (H + 2 * pad - k) // s + 1; Wo = (W + 2 * pad - k) // s + 1
    xp = np.full((C, H + 2 * pad + k, W + 2 * pad + k), -np.inf, x.dtype)
    xp[:, pad:pad + H, pad:pad + W] = x
    out = np.full((C, Ho, Wo), -np.inf, x.dtype)
    for i in range(k):
        for j in range(k):
            out = np.maximum(out, xp[:, i:i + s * Ho:s, j:j + s * Wo:s])
    return out

def block(x, p, pre, stride, stage, width, scale=4):
    out = relu(bn(conv2d(x, p[pre + '.conv1.weight']), p, pre + '.bn1'))
    spx = [out[i * width:(i + 1) * width] for i in range(scale)]
    outs = []
    for i in range(scale - 1):
        sp = spx[i] if (i == 0 or stage) else sp + spx[i]
        sp = relu(bn(conv2d(sp, p[f'{pre}.convs.{i}.weight'], stride, 1), p, f'{pre}.bns.{i}'))
        outs.append(sp)
    outs.append(avgpool(spx[-1], 3, stride, 1) if stage else spx[-1])
    out = np.concatenate(outs, 0)
    out = bn(conv2d(out, p[pre + '.conv3.weight']), p, pre + '.bn3')
    y = out.mean(axis=(1, 2))
    y = relu(p[pre + '.se.fc.0.weight'] @ y)
    y = 1 / (1 + np.exp(-(p[pre + '.se.fc.2.weight'] @ y)))
    out = out * y[:, None, None]
    if pre + '.downsample.1.weight' in p:
        r = avgpool(x, stride, stride, 0, include_pad=False, ceil=True) if stride > 1 else x
        r = bn(conv2d(r, p[pre + '.downsample.1.weight']), p, pre + '.downsample.2')
    else:
        r = x
    return relu(out + r)

def extract(feats, p):
    # feats: T x 24
    x = feats[None].astype(np.float32)
    x = relu(bn(conv2d(x, p['conv1.0.weight'], 1, 1), p, 'conv1.1'))
    x = relu(bn(conv2d(x, p['conv1.3.weight'], 1, 1), p, 'conv1.4'))
    x = conv2d(x, p['conv1.6.weight'], 1, 1)
    x = relu(bn(x, p, 'bn1'))
    x = maxpool(x)
    for li, (planes, blocks, stride) in enumerate([(16, 3, 1), (32, 4, 2), (64, 6, 2), (128, 3, 2)]):
        width = int(np.floor(planes * 26 / 64))
        for b in range(blocks):
            x = block(x, p, f'layer{li + 1}.{b}', stride if b == 0 else 1, b == 0, width)
    x = x.mean(axis=2)  # C x T (mean over freq)
    a = relu(p['stats_pooling.attention.0.weight'][:, :, 0] @ x + p['stats_pooling.attention.0.bias'][:, None])
    a = bn(a, p, 'stats_pooling.attention.2')
    a = p['stats_pooling.attention.3.weight'][:, :, 0] @ a + p['stats_pooling.attention.3.bias'][:, None]
    a = np.exp(a - a.max(axis=1, keepdims=True)); w = a / a.sum(axis=1, keepdims=True)
    mu = (x * w).sum(1); sg = np.sqrt(np.maximum((x * x * w).sum(1) - mu ** 2, 1e-5))
    s = np.concatenate([mu, sg])
    e = p['projection.fc.weight'] @ s + p['projection.fc.bias']
    e = bn(e, p, 'projection.bn')
    return e / np.linalg.norm(e)

def mel_bank(n_mels=44, n_fft=400, sr=16000, fmin=0.0, fmax=8000.0):
    to_mel = lambda f: 2595 * np.log10(1 + f / 700); to_hz = lambda m: 700 * (10 ** (m / 2595) - 1)
    hz = to_hz(np.linspace(to_mel(fmin), to_mel(fmax), n_mels + 2))
    band = (hz[1:] - hz[:-1])[:-1]; fc = hz[1:-1]
    freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    slope = (freqs[None, :] - fc[:, None]) / band[:, None]
    return np.maximum(0, np.minimum(slope + 1, -slope + 1))  # n_mels x bins

def mfcc(audio, n_mfcc=24, n_mels=44):
    n_fft, hop = 400, 160
    win = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
    x = np.pad(audio.astype(np.float64), (n_fft // 2, n_fft // 2))
    frames = np.lib.stride_tricks.sliding_window_view(x, n_fft)[::hop] * win
    spec = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    fb = spec @ mel_bank(n_mels).T
    db = 10 * np.log10(np.maximum(fb, 1e-10))
    db = np.maximum(db, db.max() - 80)
    n = np.arange(n_mels); k = np.arange(n_mfcc)[:, None]
    dct = np.cos(np.pi / n_mels * (n + 0.5) * k)
    dct[0] *= np.sqrt(1 / n_mels); dct[1:] *= np.sqrt(2 / n_mels)
    m = db @ dct.T
    return (m - m.mean(axis=0)).astype(np.float32)
