#include "tests/support/drop_plan.h"

namespace {

// Installed on the drop decompressor's memory manager while it selects its
// modules: its whole-image coefficient arrays are requested from the source
// decompressor (held in client_data), so they live and are realized there.
jvirt_barray_ptr forward_array_request(j_common_ptr cinfo, int pool_id, boolean pre_zero, JDIMENSION blocksperrow,
                                       JDIMENSION numrows, JDIMENSION maxaccess)
{
  j_common_ptr source = static_cast<j_common_ptr>(cinfo->client_data);
  return (*source->mem->request_virt_barray)(source, pool_id, pre_zero, blocksperrow, numrows, maxaccess);
}

int consume_nothing(j_decompress_ptr) { return JPEG_SUSPENDED; }

// Keeps the first jpeg_read_coefficients on the drop decompressor from
// reading scan data: it returns suspended before any array is touched.
void start_pass_suspended(j_decompress_ptr cinfo) { cinfo->inputctl->consume_input = consume_nothing; }

// The region along one axis, in iMCUs. offset and size are pixels, extent is
// the source's size on that axis, imcu the iMCU size.
void region_in_imcus(JDIMENSION offset, JDIMENSION size, JDIMENSION extent, JDIMENSION imcu, JDIMENSION* aligned_offset,
                     JDIMENSION* count)
{
  JDIMENSION gap = imcu - 1 - ((offset + imcu - 1) % imcu);
  *aligned_offset = offset + gap;
  if (size <= gap)
    *count = 0;
  else if (offset + size == extent)
    *count = (size - gap + imcu - 1) / imcu;  // the partial edge iMCU belongs to the region
  else
    *count = (size - gap) / imcu;
}

// Rows of the region outside the source are refused. The region starts at
// the left edge and is never wider than the source (the library refuses an
// empty image): only its rows can leave it.
void check_region_rows(j_decompress_ptr source, JDIMENSION top, JDIMENSION height)
{
  const JDIMENSION extent = source->image_height;
  if (height > extent || top >= extent || height == 0 || top > extent - height)
    ERREXIT(source, JERR_BAD_CROP_SPEC);
}

// Sampling ratios must agree: a drop sampled 2x2/1x1/1x1 fits a source
// sampled 2x2/1x1/1x1, and so does one with every factor doubled.
void check_sampling(j_decompress_ptr source, j_decompress_ptr drop, int component_count)
{
  for (int ci = 0; ci < component_count && ci < drop->num_components; ++ci) {
    const jpeg_component_info& s = source->comp_info[ci];
    const jpeg_component_info& d = drop->comp_info[ci];
    if (d.h_samp_factor * source->max_h_samp_factor != s.h_samp_factor * drop->max_h_samp_factor)
      ERREXIT6(source, JERR_BAD_DROP_SAMPLING, ci, d.h_samp_factor, drop->max_h_samp_factor, s.h_samp_factor,
               source->max_h_samp_factor, 'h');
    if (d.v_samp_factor * source->max_v_samp_factor != s.v_samp_factor * drop->max_v_samp_factor)
      ERREXIT6(source, JERR_BAD_DROP_SAMPLING, ci, d.v_samp_factor, drop->max_v_samp_factor, s.v_samp_factor,
               source->max_v_samp_factor, 'v');
  }
}

// Lets the drop decompressor select its modules with its arrays requested
// from the source's memory manager, without reading any scan data, then
// starts its first input pass for real.
void request_drop_arrays(j_decompress_ptr source, j_decompress_ptr drop)
{
  void* saved_client_data = drop->client_data;
  drop->client_data = source;
  auto saved_request = drop->mem->request_virt_barray;
  drop->mem->request_virt_barray = forward_array_request;
  auto saved_start_pass = drop->inputctl->start_input_pass;
  drop->inputctl->start_input_pass = start_pass_suspended;

  (void)jpeg_read_coefficients(drop);

  drop->client_data = saved_client_data;
  drop->mem->request_virt_barray = saved_request;
  drop->inputctl->start_input_pass = saved_start_pass;
  (*drop->inputctl->start_input_pass)(drop);
}

}  // namespace

void plan_drop_region(j_decompress_ptr source, j_decompress_ptr drop, JDIMENSION drop_top, DropPlan* plan)
{
  const bool source_narrower = source->image_width < drop->image_width;
  const JDIMENSION region_width = source_narrower ? source->image_width : drop->image_width;
  const JDIMENSION region_height = source_narrower ? source->image_height : drop->image_height;

  // A single-component image has one-block iMCUs whatever factors it declares.
  const int block = block_size(source);
  plan->imcu_width = static_cast<JDIMENSION>(source->num_components == 1 ? block : source->max_h_samp_factor * block);
  plan->imcu_height = static_cast<JDIMENSION>(source->num_components == 1 ? block : source->max_v_samp_factor * block);

  check_region_rows(source, drop_top, region_height);

  JDIMENSION aligned_left = 0;
  JDIMENSION aligned_top = 0;
  region_in_imcus(0, region_width, source->image_width, plan->imcu_width, &aligned_left, &plan->drop_cols);
  region_in_imcus(drop_top, region_height, source->image_height, plan->imcu_height, &aligned_top, &plan->drop_rows);
  plan->offset_y_imcus = aligned_top / plan->imcu_height;

  if (plan->drop_cols != 0 && plan->drop_rows != 0)
    check_sampling(source, drop, source->num_components);

  plan->drop_decoder = drop;
  plan->drop_arrays = nullptr;
  request_drop_arrays(source, drop);
}
