/*
 * For recognition, callers fill a configuration, pass its address to a Create function and get an
 * opaque handle; audio enters through a stream made from that handle, is decoded, and the result
 * is read and handed to its Destroy function. Text to speech needs no stream and generates audio
 * straight from the text. The aliases at the end type the symbols found at run time, so a wrong
 * signature there still compiles. No member has a default value: a configuration declared without
 * an initialiser holds indeterminate pointers, so start it with {}. Sizes and offsets given below
 * are for x86-64, with 8-byte pointers.
 */
#pragma once
// The structures and functions of sherpa-onnx's C interface (c-api.h of version 1.13.8, the
// version the project's install step fetches), declared member for member as that version
// defines them: the library reads these structures by its own layout, so a member out of
// place here corrupts its reading. The package ships no header; the layout follows the
// package's own bindings of the same version. A test checks the layout against the
// library's printout of a configuration (tests/sherpa/).
//
// Handles are opaque. The functions are reached through `sherpa::Api` (library.hpp), never
// linked directly: the library is loaded at run time.
#include <cstdint>

extern "C" {

// --- Common ---
typedef struct SherpaOnnxFeatureConfig {
  // The waveform calls carry a sample_rate of their own for the audio handed in; this one belongs
  // to the feature settings of the recogniser.
  int32_t sample_rate;
  int32_t feature_dim;
} SherpaOnnxFeatureConfig;

// Embedded by value at the end of both recogniser configurations, so a member added here changes
// the size of each.
typedef struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
} SherpaOnnxHomophoneReplacerConfig;

// --- Streaming (online) recognition ---
typedef struct SherpaOnnxOnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
} SherpaOnnxOnlineTransducerModelConfig;

// Two pointers, with no joiner as in the transducer. Using the transducer structure in its place
// would push everything behind it 8 bytes further.
typedef struct SherpaOnnxOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
} SherpaOnnxOnlineParaformerModelConfig;

// One pointer wrapped in a structure has the layout of the bare pointer. The separate types keep
// one model family from being assigned to another by mistake.
typedef struct SherpaOnnxOnlineZipformer2CtcModelConfig {
  const char* model;
} SherpaOnnxOnlineZipformer2CtcModelConfig;

typedef struct SherpaOnnxOnlineNemoCtcModelConfig {
  const char* model;
} SherpaOnnxOnlineNemoCtcModelConfig;

typedef struct SherpaOnnxOnlineToneCtcModelConfig {
  const char* model;
} SherpaOnnxOnlineToneCtcModelConfig;

// Takes 136 bytes: the three model structures fill 0 to 48, the shared settings follow, and two
// more model structures close it. All of them are embedded by value, so the families not in use
// are present too and need their pointers cleared.
typedef struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
  const char* tokens;
  // Sits between pointers, so 4 bytes of padding follow: num_threads is at 56 and provider at 64.
  // The same happens after debug, at 72, with model_type at 80.
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  // Token table held in memory, with its length passed separately in tokens_buf_size; `tokens`
  // above names a file instead.
  const char* tokens_buf;
  int32_t tokens_buf_size;
  // These two families stand apart from the three at the top. Moving them up to join those would
  // shift `tokens` and all the settings after it by 16 bytes.
  SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
  SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
} SherpaOnnxOnlineModelConfig;

// Takes 16 bytes, not 12: the pointer's alignment adds 4 bytes after max_active, and the next
// member of the enclosing structure starts behind them.
typedef struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char* graph;
  int32_t max_active;
} SherpaOnnxOnlineCtcFstDecoderConfig;

// Takes 272 bytes. feat_config fills the first 8, so model_config begins at 8 and decoding_method
// at 8 + 136 = 144; a change in a nested structure therefore moves everything from there on.
typedef struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOnlineModelConfig model_config;
  const char* decoding_method;
  // Counts for beam search decoding; greedy search follows a single path and has no use for it.
  int32_t max_active_paths;
  int32_t enable_endpoint;
  // The three rules are alternatives, in seconds, and any one of them ends an utterance. Rule 1
  // counts silence even when nothing has been recognised, rule 2 only after some speech has been
  // decoded, and rule 3 looks at the length of the utterance. They matter only with
  // enable_endpoint set.
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  // In-memory counterpart of hotwords_file, with the length in hotwords_buf_size. It stands far
  // from the file member, after blank_penalty, at offset 232.
  const char* hotwords_buf;
  int32_t hotwords_buf_size;
  SherpaOnnxHomophoneReplacerConfig hr;
} SherpaOnnxOnlineRecognizerConfig;

// Allocated and released by the library; only `text` is read here.
typedef struct SherpaOnnxOnlineRecognizerResult {
  const char* text;
  const char* tokens;
  // An array of `count` strings, one for each token, whereas `tokens` is a single block of
  // characters.
  const char* const* tokens_arr;
  float* timestamps;
  int32_t count;
  const char* json;
} SherpaOnnxOnlineRecognizerResult;

// Declared but never defined, so it can be held only by pointer. The decode, result, reset and
// endpoint calls take it together with a stream.
typedef struct SherpaOnnxOnlineRecognizer SherpaOnnxOnlineRecognizer;
// The speaker embedding extractor hands out this same stream type, so the online waveform,
// input-finished and destroy functions serve its streams too.
typedef struct SherpaOnnxOnlineStream SherpaOnnxOnlineStream;

// --- Offline recognition ---
typedef struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
} SherpaOnnxOfflineTransducerModelConfig;

// A single model path, unlike the streaming paraformer above with its encoder and decoder; the two
// are not interchangeable.
typedef struct SherpaOnnxOfflineParaformerModelConfig {
  const char* model;
} SherpaOnnxOfflineParaformerModelConfig;

typedef struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineNemoEncDecCtcModelConfig;

// Four pointers and three 4-byte integers make 44 bytes, padded to 48. Leaving out the last
// integer would cut the size to 40 and move every later member of the model configuration.
typedef struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
} SherpaOnnxOfflineWhisperModelConfig;

typedef struct SherpaOnnxOfflineTdnnModelConfig {
  const char* model;
} SherpaOnnxOfflineTdnnModelConfig;

// Sits beside the model configuration in the recogniser configuration, not inside it. Its 12 bytes
// of members are padded to 16.
typedef struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
} SherpaOnnxOfflineLMConfig;

// use_itn is an int32_t used as a flag; a C++ bool would take one byte and leave the other three
// unset.
typedef struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
} SherpaOnnxOfflineSenseVoiceModelConfig;

// Five pointers of one type: swapping two of them compiles and keeps the size at 40, so only a
// check of each member's place notices it.
typedef struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
} SherpaOnnxOfflineMoonshineModelConfig;

// Encoder and decoder files; the CTC variant of the same family has its own structure with a
// single model path, and its own member in the model configuration.
typedef struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
} SherpaOnnxOfflineFireRedAsrModelConfig;

typedef struct SherpaOnnxOfflineDolphinModelConfig {
  const char* model;
} SherpaOnnxOfflineDolphinModelConfig;

typedef struct SherpaOnnxOfflineZipformerCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineZipformerCtcModelConfig;

// The language pair is given as two strings, followed by a flag; 36 bytes of members are padded to
// 40.
typedef struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
} SherpaOnnxOfflineCanaryModelConfig;

typedef struct SherpaOnnxOfflineWenetCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineWenetCtcModelConfig;

typedef struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineOmnilingualAsrCtcModelConfig;

typedef struct SherpaOnnxOfflineMedAsrCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineMedAsrCtcModelConfig;

// Strings and numbers are interleaved here: the four numbers from max_new_tokens to seed fill 48
// to 64, language follows at 64, itn at 72, and hotwords at 80 after 4 bytes of padding. The whole
// takes 88 bytes.
typedef struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
} SherpaOnnxOfflineFunASRNanoModelConfig;

typedef struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineFireRedAsrCtcModelConfig;

// Shares member names with the FunASR structure but not their order: max_total_len comes before
// max_new_tokens, and hotwords follows seed directly. Five 4-byte members fill 32 to 52, so
// hotwords lands at 56. Fill it by member name, not by copying a positional list.
typedef struct SherpaOnnxOfflineQwen3ASRModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
} SherpaOnnxOfflineQwen3ASRModelConfig;

// The two flags fill 24 to 32 exactly, so there is no padding.
typedef struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
} SherpaOnnxOfflineCohereTranscribeModelConfig;

// Takes 504 bytes, with a slot for each model family whether used or not. The first five families
// precede `tokens` at 96; the others follow the shared settings from 152 on, in an order that must
// stay as it is.
typedef struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineParaformerModelConfig paraformer;
  SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineTdnnModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  // Comes before provider here, so num_threads and debug share 8 bytes and leave no gap. The
  // streaming configuration has provider between the two; the orders must not be made alike.
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  // A bare path where the other families have a structure. It still takes 8 bytes in the middle of
  // the settings, before sense_voice.
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineDolphinModelConfig dolphin;
  SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
  SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
  SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
  SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
} SherpaOnnxOfflineModelConfig;

// Takes 608 bytes: model_config spans 8 to 512, lm_config 512 to 528, and hr ends the structure.
// It resembles the streaming configuration but has no endpoint rules and no in-memory hotwords.
typedef struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
} SherpaOnnxOfflineRecognizerConfig;

// Allocated and released by the library; only `text`, its first member, is read here, so
// the members that follow are left undeclared rather than guessed.
typedef struct SherpaOnnxOfflineRecognizerResult {
  const char* text;
} SherpaOnnxOfflineRecognizerResult;

typedef struct SherpaOnnxOfflineRecognizer SherpaOnnxOfflineRecognizer;
// A type distinct from the online stream, so the compiler rejects a stream passed to the wrong
// family of calls. Its result call takes the stream alone, without the recogniser.
typedef struct SherpaOnnxOfflineStream SherpaOnnxOfflineStream;

// --- Offline text to speech ---
typedef struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char* model;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  // Follows the three floats instead of joining the other paths: they end at 44, and the pointer
  // is aligned to 48.
  const char* dict_dir;
} SherpaOnnxOfflineTtsVitsModelConfig;

// Takes 56 bytes like the VITS structure, yet its members lie differently: a vocoder is added and
// there are two floats instead of three. Comparing sizes alone would not tell the two apart.
typedef struct SherpaOnnxOfflineTtsMatchaModelConfig {
  const char* acoustic_model;
  const char* vocoder;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float length_scale;
  const char* dict_dir;
} SherpaOnnxOfflineTtsMatchaModelConfig;

// Here lexicon comes after dict_dir, near the end, while VITS has it second. A single float at 32
// leaves 4 bytes of padding before dict_dir at 40.
typedef struct SherpaOnnxOfflineTtsKokoroModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* dict_dir;
  const char* lexicon;
  const char* lang;
} SherpaOnnxOfflineTtsKokoroModelConfig;

// The first five members match Kokoro's in name and order, but the structure ends there, at 40
// bytes with its padding.
typedef struct SherpaOnnxOfflineTtsKittenModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
} SherpaOnnxOfflineTtsKittenModelConfig;

// Opens with tokens rather than a model path. Six pointers and four floats give 48 + 16 = 64 bytes
// without padding.
typedef struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
  const char* tokens;
  const char* encoder;
  const char* decoder;
  const char* vocoder;
  const char* data_dir;
  const char* lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
} SherpaOnnxOfflineTtsZipvoiceModelConfig;

typedef struct SherpaOnnxOfflineTtsPocketModelConfig {
  const char* lm_flow;
  const char* lm_main;
  const char* encoder;
  const char* decoder;
  const char* text_conditioner;
  const char* vocab_json;
  const char* token_scores_json;
  // The only number in the structure; with its padding it brings seven pointers from 56 to 64
  // bytes.
  int32_t voice_embedding_cache_capacity;
} SherpaOnnxOfflineTtsPocketModelConfig;

// Seven file paths and no tuning values, 56 bytes in all.
typedef struct SherpaOnnxOfflineTtsSupertonicModelConfig {
  const char* duration_predictor;
  const char* text_encoder;
  const char* vector_estimator;
  const char* vocoder;
  const char* tts_json;
  const char* unicode_indexer;
  const char* voice_style;
} SherpaOnnxOfflineTtsSupertonicModelConfig;

// Takes 416 bytes. The thread, debug and provider settings lie between VITS and Matcha, not at the
// end, so Matcha begins at 56 + 16 = 72.
typedef struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  SherpaOnnxOfflineTtsMatchaModelConfig matcha;
  SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
  SherpaOnnxOfflineTtsKittenModelConfig kitten;
  SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
  SherpaOnnxOfflineTtsPocketModelConfig pocket;
  SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
} SherpaOnnxOfflineTtsModelConfig;

typedef struct SherpaOnnxOfflineTtsConfig {
  SherpaOnnxOfflineTtsModelConfig model;
  const char* rule_fsts;
  // Stands between two pointers, at 424, so rule_fars starts at 432 after 4 bytes of padding.
  int32_t max_num_sentences;
  const char* rule_fars;
  float silence_scale;
} SherpaOnnxOfflineTtsConfig;

// Returned by the generate function and owned by the library: copy the samples out before handing
// it to DestroyOfflineTtsGeneratedAudio. `n` counts samples, not bytes, so 48000 samples at a
// sample_rate of 24000 last 2 seconds.
typedef struct SherpaOnnxGeneratedAudio {
  const float* samples;
  int32_t n;
  int32_t sample_rate;
} SherpaOnnxGeneratedAudio;

typedef struct SherpaOnnxOfflineTts SherpaOnnxOfflineTts;

// --- Speaker embedding extractor ---
typedef struct SherpaOnnxSpeakerEmbeddingExtractorConfig {
  const char* model;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
} SherpaOnnxSpeakerEmbeddingExtractorConfig;

// Its embedding comes back as a bare float pointer without a length; the Dim function gives the
// number of values, and the array goes back through DestroyEmbedding.
typedef struct SherpaOnnxSpeakerEmbeddingExtractor SherpaOnnxSpeakerEmbeddingExtractor;

}  // extern "C"

namespace orlo::sherpa {

// Function types, one per C function, with the C signatures.
extern "C" {
using GetVersionStrFn = const char* (*)();
using GetGitSha1Fn = const char* (*)();

using CreateOnlineRecognizerFn = const SherpaOnnxOnlineRecognizer* (*)(const SherpaOnnxOnlineRecognizerConfig*);
using DestroyOnlineRecognizerFn = void (*)(const SherpaOnnxOnlineRecognizer*);
using CreateOnlineStreamFn = const SherpaOnnxOnlineStream* (*)(const SherpaOnnxOnlineRecognizer*);
using DestroyOnlineStreamFn = void (*)(const SherpaOnnxOnlineStream*);
using OnlineStreamAcceptWaveformFn = void (*)(const SherpaOnnxOnlineStream*, int32_t sample_rate, const float* samples,
                                              int32_t n);
using OnlineStreamInputFinishedFn = void (*)(const SherpaOnnxOnlineStream*);
using IsOnlineStreamReadyFn = int32_t (*)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
using DecodeOnlineStreamFn = void (*)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
using GetOnlineStreamResultFn = const SherpaOnnxOnlineRecognizerResult* (*)(const SherpaOnnxOnlineRecognizer*,
                                                                            const SherpaOnnxOnlineStream*);
using DestroyOnlineRecognizerResultFn = void (*)(const SherpaOnnxOnlineRecognizerResult*);
using OnlineStreamResetFn = void (*)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
using OnlineStreamIsEndpointFn = int32_t (*)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);

using CreateOfflineRecognizerFn = const SherpaOnnxOfflineRecognizer* (*)(const SherpaOnnxOfflineRecognizerConfig*);
using DestroyOfflineRecognizerFn = void (*)(const SherpaOnnxOfflineRecognizer*);
using CreateOfflineStreamFn = const SherpaOnnxOfflineStream* (*)(const SherpaOnnxOfflineRecognizer*);
using DestroyOfflineStreamFn = void (*)(const SherpaOnnxOfflineStream*);
using AcceptWaveformOfflineFn = void (*)(const SherpaOnnxOfflineStream*, int32_t sample_rate, const float* samples,
                                         int32_t n);
using DecodeOfflineStreamFn = void (*)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
using GetOfflineStreamResultFn = const SherpaOnnxOfflineRecognizerResult* (*)(const SherpaOnnxOfflineStream*);
using DestroyOfflineRecognizerResultFn = void (*)(const SherpaOnnxOfflineRecognizerResult*);

using CreateOfflineTtsFn = const SherpaOnnxOfflineTts* (*)(const SherpaOnnxOfflineTtsConfig*);
using DestroyOfflineTtsFn = void (*)(const SherpaOnnxOfflineTts*);
using OfflineTtsSampleRateFn = int32_t (*)(const SherpaOnnxOfflineTts*);
using OfflineTtsNumSpeakersFn = int32_t (*)(const SherpaOnnxOfflineTts*);
using OfflineTtsGenerateFn = const SherpaOnnxGeneratedAudio* (*)(const SherpaOnnxOfflineTts*, const char* text,
                                                                 int32_t sid, float speed);
using DestroyOfflineTtsGeneratedAudioFn = void (*)(const SherpaOnnxGeneratedAudio*);

using CreateSpeakerEmbeddingExtractorFn =
    const SherpaOnnxSpeakerEmbeddingExtractor* (*)(const SherpaOnnxSpeakerEmbeddingExtractorConfig*);
using DestroySpeakerEmbeddingExtractorFn = void (*)(const SherpaOnnxSpeakerEmbeddingExtractor*);
using SpeakerEmbeddingExtractorDimFn = int32_t (*)(const SherpaOnnxSpeakerEmbeddingExtractor*);
using SpeakerEmbeddingExtractorCreateStreamFn =
    const SherpaOnnxOnlineStream* (*)(const SherpaOnnxSpeakerEmbeddingExtractor*);
using SpeakerEmbeddingExtractorIsReadyFn = int32_t (*)(const SherpaOnnxSpeakerEmbeddingExtractor*,
                                                       const SherpaOnnxOnlineStream*);
using SpeakerEmbeddingExtractorComputeEmbeddingFn = const float* (*)(const SherpaOnnxSpeakerEmbeddingExtractor*,
                                                                     const SherpaOnnxOnlineStream*);
using SpeakerEmbeddingExtractorDestroyEmbeddingFn = void (*)(const float*);
}

}  // namespace orlo::sherpa
